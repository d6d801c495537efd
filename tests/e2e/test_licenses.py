#!/usr/bin/env python3
"""End to end: `Tarnwell.exe /licenses` shows the third-party notices it carries, and nothing else
happens (no wizard, no simulated tool called, exit status 0). The screenshot is saved under
build/e2e/licenses/.
"""
import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import gtest_style  # noqa: E402
from harness import BUILD, Scenario, Suite  # noqa: E402

SUITE = None
TITLE = "第三方软件许可"


def setUpModule():
    global SUITE
    SUITE = Suite()
    SUITE.prepare_prefix()


def tearDownModule():
    if SUITE:
        SUITE.stop()


class Licenses(unittest.TestCase):
    def test_licenses_switch_shows_the_notices_it_carries(self):
        s = Scenario(SUITE, "licenses")
        self.addCleanup(s.cleanup, self)
        s.start(["/LICENSES"])  # switches are case-insensitive
        w = s.wait(TITLE, kind="entry")
        notices = (BUILD / "src" / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8")
        # The whole text, line breaks as the edit control needs them.
        self.assertEqual(w["edit"], notices.replace("\n", "\r\n"))
        self.assertEqual([(b["text"], b["default"], b["fits"]) for b in w["buttons"]], [("关闭", True, True)])
        self.assertTrue(w["centred"], w["rect"])
        self.assertEqual(w["focus"], "edit")
        # Read-only: typing changes nothing.
        rc, _ = s.robot("type", "--title", TITLE, "--text", "x")
        self.assertEqual(rc, 0)
        _, text = s.robot("wait", "--title", TITLE)
        self.assertEqual(json.loads(text[text.index("{"):])["edit"], w["edit"])
        s.screenshot("licenses-after-typing")
        s.click(TITLE, "关闭")
        self.assertEqual(s.finish(), 0)
        self.assertEqual(s.journal(), [], "the notices must not start the wizard's work")
        self.assertFalse((s.temp / "tarnwell-debug.log").exists(), "the notices must not start the wizard")


if __name__ == "__main__":
    gtest_style.main()
