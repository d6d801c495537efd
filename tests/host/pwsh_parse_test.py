"""Every command text the wizard builds, filled with hostile values, read by PowerShell 7's own
parser: no parse error, the same syntax tree as with plain values, and each inserted value one
single-quoted literal equal to the input. The clean-up task script is run against stand-ins of
the scheduled-task cmdlets to see what it registers and which old task it removes.

Environment: TW_DUMP_TOOL (the host program printing the command texts), TW_PWSH.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
import gtest_style  # noqa: E402

PWSH = os.environ.get("TW_PWSH", "pwsh")
SCRIPT = HERE / "parse_commands.ps1"


def run_pwsh(mode, data):
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d) / "in.json", Path(d) / "out.json"
        src.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-File", str(SCRIPT), "-Mode", mode,
                        "-In", str(src), "-Out", str(dst)],
                       check=True, stdin=subprocess.DEVNULL, timeout=300)
        return json.loads(dst.read_text(encoding="utf-8-sig"))


def split_windows_args(line):
    """The arguments of a command line after the program name, by the rules of
    CommandLineToArgvW and the C runtime: 2n backslashes + quote → n backslashes and a
    quote toggle; 2n+1 backslashes + quote → n backslashes and a literal quote."""
    args, i, n = [], 0, len(line)
    while True:
        while i < n and line[i] in " \t":
            i += 1
        if i >= n:
            return args
        arg, quoted = [], False
        while i < n and (quoted or line[i] not in " \t"):
            bs = 0
            while i < n and line[i] == "\\":
                bs, i = bs + 1, i + 1
            if i < n and line[i] == '"':
                arg.append("\\" * (bs // 2))
                if bs % 2:
                    arg.append('"')
                elif quoted and i + 1 < n and line[i + 1] == '"':
                    arg.append('"')
                    i += 1
                else:
                    quoted = not quoted
                i += 1
            else:
                arg.append("\\" * bs)
                if i < n and (quoted or line[i] not in " \t"):
                    arg.append(line[i])
                    i += 1
        args.append("".join(arg))


class CommandTexts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True, capture_output=True).stdout
        cls.cases = json.loads(out.decode("utf-8"))
        cls.parsed = {r["name"]: r for r in run_pwsh("parse", cls.cases)}

    # Faults are gathered and asserted once, so that every bad case shows in one report.
    def test_every_text_parses_without_error(self):
        bad = [(c["name"], self.parsed[c["name"]]["errors"], c["text"])
               for c in self.cases if self.parsed[c["name"]]["errors"]]
        self.assertEqual(bad, [])

    def test_hostile_values_do_not_change_the_syntax_tree(self):
        bad = [(c["name"], c["text"]) for c in self.cases
               if self.parsed[c["name"]]["shape"] != self.parsed[c["name"]]["benignShape"]]
        self.assertEqual(bad, [])

    def test_each_value_is_one_single_quoted_literal_equal_to_the_input(self):
        bad, checked = [], 0
        for c in self.cases:
            lits = self.parsed[c["name"]]["literals"]
            for v in c["values"]:
                checked += 1
                if {"value": v, "kind": "SingleQuoted"} not in lits:
                    bad.append((c["name"], v, c["text"]))
        self.assertEqual(bad, [])
        self.assertGreater(checked, 30)


class AppProcesses(unittest.TestCase):
    """The app's running query and stop script, run against stand-ins of Get-AppxPackage,
    Get-Process and Stop-Process: only processes run from the package's folder are the app's."""
    FOLDER = "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"
    MACHINE = [
        dict(id=1, name="ChatGPT", path=FOLDER + "\\app\\ChatGPT.exe"),
        dict(id=2, name="node_repl", path=FOLDER.lower() + "\\app\\resources\\node_repl.exe"),
        # The Codex CLI, another program's crash reporter, a folder that only begins like the package's.
        dict(id=3, name="codex", path="C:\\Users\\张三 O'Neil\\AppData\\Roaming\\npm\\node_modules\\@openai\\codex\\codex.exe"),
        dict(id=4, name="crashpad_handler", path="C:\\Program Files\\Slack\\crashpad_handler.exe"),
        dict(id=5, name="Codex", path=FOLDER + ".old\\Codex.exe"),
        # Another user's or an elevated process: its path cannot be read.
        dict(id=6, name="ChatGPT", denied=True),
        dict(id=7, name="Codex", path=None),
    ]

    def test_only_processes_from_the_package_folder_are_counted_and_stopped(self):
        unkillable = [dict(p, unkillable=p["id"] == 1) for p in self.MACHINE]
        # (name, packages, processes, count, stopped, left, waited ms)
        rows = [
            ("installed", [self.FOLDER], self.MACHINE, "2", [1, 2], [3, 4, 5, 6, 7], 0),
            ("the folder given with a final backslash", [self.FOLDER + "\\"], self.MACHINE, "2", [1, 2],
             [3, 4, 5, 6, 7], 0),
            ("not installed: nothing is the app's", [], self.MACHINE, "0", [], [1, 2, 3, 4, 5, 6, 7], 0),
            ("one that cannot be ended: looked for again for 20 s", [self.FOLDER], unkillable, "2", [1, 2],
             [1, 3, 4, 5, 6, 7], 20000),
        ]
        cases = json.loads(subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True,
                                          capture_output=True).stdout.decode("utf-8"))
        texts = {c["name"]: c["text"] for c in cases}
        out = run_pwsh("processes", {"running": texts["runningQuery"], "stop": texts["stopScript"],
                                     "cases": [dict(packages=r[1], processes=r[2]) for r in rows]})
        for row, got in zip(rows, out):
            with self.subTest(row[0]):
                self.assertEqual(got["count"], row[3])
                self.assertEqual(got["stopped"], row[4])
                self.assertEqual(got["left"], row[5])
                self.assertEqual(got["waitedMs"], row[6])


class CleanupTask(unittest.TestCase):
    SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
    PROGRAM = "C:\\Users\\张三 O'Neil\\AppData\\Local\\Programs\\Quillmarsh\\CodexShortcutCleanup.exe"

    @classmethod
    def setUpClass(cls):
        cases = json.loads(subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True,
                                          capture_output=True).stdout.decode("utf-8"))
        cls.script = {c["name"]: c["text"] for c in cases}["cleanupTaskScriptForProgram"]

    def register(self, **machine):
        return run_pwsh("register", {"text": self.script, "sid": self.SID, **machine})

    def test_registers_the_program_for_this_user_by_sid(self):
        reg = self.register()
        self.assertTrue(reg["registered"], reg)
        self.assertEqual(reg["taskName"], "Quillmarsh-CodexShortcutCleanup-" + self.SID)
        # The blanks of the profile's path stay inside one program name.
        self.assertEqual(reg["execute"], '"' + self.PROGRAM + '"')
        # The family this run found, for the program to ask Windows about.
        self.assertEqual(reg["argument"], "OpenAI.Codex_2p2nqsd0c76g0")
        # Only an elevated caller may register a logon trigger for any user: the trigger and
        # the principal name the wizard's own user, who runs the task without elevation.
        self.assertTrue(reg["atLogOn"])
        self.assertEqual(reg["triggerUser"], self.SID)
        self.assertEqual(reg["principal"], {"UserId": self.SID, "LogonType": "Interactive", "RunLevel": "Limited"})
        self.assertFalse(reg["mixedParameterSets"])
        self.assertTrue(reg["force"])
        self.assertEqual(reg["settings"], {"ExecutionTimeLimit": 60, "AllowStartIfOnBatteries": True,
                                           "DontStopIfGoingOnBatteries": True})

    def test_the_old_shared_task_goes_only_when_its_stored_sid_is_this_users(self):
        old = "\\Quillmarsh-CodexShortcutCleanup confirm=False"
        other = "S-1-5-21-1004336348-1177238915-682003330-1002"
        left = "旧的共用清理计划任务不能确认属于当前用户，已保留："
        # (machine, removed, output). The task object always gives the bare name "tester",
        # which on this PC would translate to this user's SID: only the stored SID counts.
        cases = [
            ({}, [], []),                                                            # no old task
            ({"oldName": "tester", "oldStored": self.SID}, [old], []),               # this user's
            ({"oldName": "tester", "oldStored": other}, [], [left + other]),         # the name misleads
            ({"oldName": "tester", "oldStored": "DESKTOP-1\\tester"}, [], [left + "DESKTOP-1\\tester"]),  # a name is no proof
            ({"oldName": "tester", "oldStored": self.SID, "exportRefused": True}, [], [left]),  # unreadable
            ({"oldName": "tester", "oldStored": [self.SID, other]}, [], [left + self.SID + ", " + other]),
            ({"oldName": "tester", "oldStored": self.SID, "refuse": True}, [], []),  # the new one was refused
        ]
        for machine, removed, output in cases:
            with self.subTest(machine=machine):
                reg = self.register(**machine)
                self.assertEqual(reg["unregistered"], removed)
                self.assertEqual(reg["output"], output)
                self.assertEqual(reg["registered"], not machine.get("refuse"))
                self.assertEqual(bool(reg.get("stopped")), bool(machine.get("refuse")))

    def test_splitter_follows_the_windows_rules(self):
        table = [
            ('a "b c" d', ["a", "b c", "d"]),
            (r'"a\"b"', ['a"b']),
            (r'a\\\"b', ['a\\"b']),
            (r'"a\\" b', ["a\\", "b"]),
            (r'a\b', [r"a\b"]),
            ('""', [""]),
        ]
        self.assertEqual([split_windows_args(line) for line, _ in table], [want for _, want in table])


if __name__ == "__main__":
    gtest_style.main()
