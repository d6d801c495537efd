#!/usr/bin/env python3
"""End to end: the logon clean-up task the wizard registers, on a machine where the app's package
family is not the one the wizard knows by heart and an old shared task of earlier versions is
there. Run like the main suite:  python3 tests/e2e/test_cleanup_task.py [CleanupTask.<test>]
"""
import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
import test_e2e  # noqa: E402

OTHER_FAMILY = "OpenAI.Codex_q7x3r1k9m2p4t"
SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
OTHER_SID = "S-1-5-21-1004336348-1177238915-682003330-1002"


def setUpModule():
    test_e2e.setUpModule()


def tearDownModule():
    test_e2e.tearDownModule()


class CleanupTask(test_e2e.Steps):
    """Reuses the main suite's screen-by-screen helpers; only the scenarios below run here."""

    def test_13_found_family_handed_over_and_another_users_old_task_left(self):
        s = self.new("13-cleanup-task-family")
        # Windows names the old task's principal by the bare name "tester", which would translate
        # to this user; its definition stores another user's SID.
        s.write_sim_state({"installed": True, "processes": [], "firewall": "Running", "family": OTHER_FAMILY,
                           "sid": SID, "legacy_task": {"name": "tester", "stored": OTHER_SID}})
        p = self.paths(s)
        self.happy_run(s)
        state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        # The task hands the program the family this run found, not the fixed one.
        self.assertEqual(state["task_argument"], OTHER_FAMILY)
        tasks = [e["text"] for e in s.journal() if e.get("match") == "cleanupTaskScript"]
        self.assertEqual(tasks, [X.cleanup_task_script(p["cleanup"], OTHER_FAMILY)])
        lnk = (s.home / "Desktop" / "ChatGPT.lnk").read_text(encoding="utf-8")
        self.assertIn("arguments=shell:AppsFolder\\" + OTHER_FAMILY + "!App", lnk)
        # The old task stays, and the log says so between the lines around the registration.
        self.assertEqual(state["legacy_task"], {"name": "tester", "stored": OTHER_SID})
        self.assertNotIn("legacy_task_removed", state)
        log = s.log()
        at = log.index("createDesktopShortcut: 开始注册清理计划任务")
        self.assertEqual(log[at:at + 3], ["createDesktopShortcut: 开始注册清理计划任务",
                                          "registerCleanupTask: " + X.LEGACY_TASK_LEFT + OTHER_SID,
                                          "createDesktopShortcut: 计划任务注册结束"])
        # At logon the program is started with the task's argument. Wine cannot say whether a
        # package is registered: unknown is not missing, so the shortcut stays.
        program = s.home / "AppData" / "Local" / "Programs" / "Quillmarsh" / "CodexShortcutCleanup.exe"
        rc, out = test_e2e.SUITE.wine([str(program), state["task_argument"]], prefix=s.prefix, env=s.wine_env(),
                                      timeout=60)
        self.assertEqual((rc, out), (0, ""))
        self.assertTrue((s.home / "Desktop" / "ChatGPT.lnk").exists())


if __name__ == "__main__":
    gtest_style.main()
