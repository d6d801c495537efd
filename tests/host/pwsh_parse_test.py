"""Every command text the wizard builds, filled with hostile values, read by PowerShell 7's own
parser: no parse error, the same syntax tree as with plain values, and each inserted value one
single-quoted literal equal to the input. The clean-up task's registered argument is split by
the Windows command-line rules and the command PowerShell would receive is parsed in turn.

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


class CleanupTask(unittest.TestCase):
    def test_registered_argument_gives_powershell_the_cleanup_command_intact(self):
        cases = json.loads(subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True,
                                          capture_output=True).stdout.decode("utf-8"))
        by_name = {c["name"]: c["text"] for c in cases}
        account = "DESKTOP-1\\张三 O'Neil"
        reg = run_pwsh("register", {"text": by_name["cleanupTaskScript"], "account": account})
        self.assertEqual(reg["taskName"], "Quillmarsh-CodexShortcutCleanup")
        self.assertEqual(reg["execute"], "powershell.exe")
        # Only an elevated caller may register a logon trigger for any user: the trigger and
        # the principal name the wizard's own user, who runs the task without elevation.
        self.assertTrue(reg["atLogOn"])
        self.assertEqual(reg["triggerUser"], account)
        self.assertEqual(reg["principal"], {"UserId": account, "LogonType": "Interactive", "RunLevel": "Limited"})
        self.assertFalse(reg["mixedParameterSets"])
        self.assertTrue(reg["force"])
        self.assertEqual(reg["limitSeconds"], 60)

        argv = split_windows_args(reg["argument"])
        self.assertEqual(argv[:4], ["-NoProfile", "-WindowStyle", "Hidden", "-Command"], reg["argument"])
        # PowerShell joins everything after -Command with blanks into the command it runs.
        received = " ".join(argv[4:])
        self.assertEqual(received, by_name["cleanupCommand"])
        parsed = run_pwsh("parse", [{"name": "received", "text": received}])[0]
        self.assertEqual(parsed["errors"], [])
        self.assertIn({"value": "*OpenAI.Codex*", "kind": "DoubleQuoted"}, parsed["literals"])
        # The shortcut is looked for where the system keeps the Desktop, as it was saved there.
        self.assertIn({"value": "Desktop", "kind": "SingleQuoted"}, parsed["literals"])
        self.assertIn({"value": "ChatGPT.lnk", "kind": "SingleQuoted"}, parsed["literals"])
        self.assertNotIn("USERPROFILE", received)

    def test_cleanup_looks_on_the_desktop_the_system_reports(self):
        # A Desktop moved away from the profile (OneDrive folder backup, redirection): here
        # the XDG desktop folder, which .NET reports as the Desktop off Windows. A shortcut of
        # that name in %USERPROFILE%\Desktop is not the one the wizard saved.
        cases = json.loads(subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True,
                                          capture_output=True).stdout.decode("utf-8"))
        command = {c["name"]: c["text"] for c in cases}["cleanupCommand"]
        stub = ("function Get-AppxPackage { param([string]$Name)"
                " if ($Name -ne '*OpenAI.Codex*') { throw \"unexpected name $Name\" }"
                " if ($env:TW_INSTALLED) { [pscustomobject]@{ Name = 'OpenAI.Codex' } } }\n")
        for installed in (False, True):
            with self.subTest(installed=installed), tempfile.TemporaryDirectory() as d:
                root = Path(d)
                moved, profile = root / "home" / "OneDrive" / "桌面 O'Neil [1]", root / "张三" / "Desktop"
                for folder in (moved, profile, root / "cfg"):
                    folder.mkdir(parents=True)
                for folder in (moved, profile):
                    (folder / "ChatGPT.lnk").write_bytes(b"lnk")
                (root / "cfg" / "user-dirs.dirs").write_text(f'XDG_DESKTOP_DIR="{moved}"\n', encoding="utf-8")
                env = {**os.environ, "HOME": str(root / "home"), "XDG_CONFIG_HOME": str(root / "cfg"),
                       "USERPROFILE": str(profile.parent), "TW_INSTALLED": "1" if installed else ""}
                p = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", stub + command], env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual((moved / "ChatGPT.lnk").exists(), installed)
                self.assertTrue((profile / "ChatGPT.lnk").exists())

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
