"""Windows PowerShell 5.1 is what users have; our tests run PowerShell 7. The checker
(ps51_check.ps1) walks the syntax tree and names what 5.1 lacks or runs differently. It is
proven here on planted lines, then run over the image script and every command text the
wizard builds.

Environment: TW_DUMP_TOOL (the host program printing the command texts), TW_PWSH,
TW_SOURCE_DIR.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("TW_SOURCE_DIR") or HERE.parent.parent)
sys.path.insert(0, str(HERE.parent / "support"))
import gtest_style  # noqa: E402

PWSH = os.environ.get("TW_PWSH", "pwsh")
CHECKER = HERE / "ps51_check.ps1"
IMAGE_SCRIPT = SOURCE / "assets" / "skills" / "quillmarsh-image" / "scripts" / "gen_image.ps1"

# One 7-only line each, planted as line 2 under a harmless first line: (line, construct named).
PLANTED = [
    ("Get-Item a && Get-Item b", "pipeline chain && / ||"),
    ("Get-Item a || Write-Error b", "pipeline chain && / ||"),
    ("$a = $b ? 1 : 2", "ternary operator ? :"),
    ("$a = $b ?? 'x'", "null-coalescing operator ??"),
    ("$a ??= 1", "null-coalescing assignment ??="),
    ("$n = ${x}?.Length", "null-conditional member access ?."),
    ("$n = ${x}?.Trim()", "null-conditional member access ?."),
    ("$n = ${x}?[0]", "null-conditional index ?[]"),
    ("function f { process { 1 } clean { 2 } }", "clean block"),
    ("Get-Process &", "background operator &"),
    ('$s = "`u{4E2D}"', "unicode escape `u{}"),
    ("$c = 'a'..'z'", "character range"),
    ("$s = 'ab' -replace 'a', { 'x' }", "-replace with a script block"),
    ("if ($IsWindows) { 1 }", "automatic variable $IsWindows"),
    ("$m = [Array]::Empty[int]()", "generic method call"),
    ("$s = Join-String -InputObject 1, 2", "command Join-String"),
    ("Invoke-RestMethod -Uri $u -UseBasicParsing -SkipHttpErrorCheck", "Invoke-RestMethod -SkipHttpErrorCheck"),
    ("irm $u -UseBasicParsing -StatusCodeVariable s", "Invoke-RestMethod -StatusCodeVariable"),
    ("iwr $u -UseBasicParsing -ResponseHeadersVariable h", "Invoke-WebRequest -ResponseHeadersVariable"),
    ("iwr $u -UseBasicParsing -NoProxy", "Invoke-WebRequest -NoProxy"),
    ("iwr $u -UseBasicParsing -Authentication Bearer", "Invoke-WebRequest -Authentication"),
    ("Invoke-RestMethod $u -UseBasicParsing -Token $t", "Invoke-RestMethod -Token"),
    ("Invoke-RestMethod $u -UseBasicParsing -SslProtocol Tls12", "Invoke-RestMethod -SslProtocol"),
    ("Invoke-RestMethod $u -UseBasicParsing -SkipCertificate", "Invoke-RestMethod -SkipCertificateCheck"),
    ("$PSDefaultParameterValues['Invoke-WebRequest:SslProtocol'] = 'Tls12'", "Invoke-WebRequest -SslProtocol"),
    ("$j = $t | ConvertFrom-Json -AsHashtable", "ConvertFrom-Json -AsHashtable"),
    ("$j = $t | ConvertFrom-Json -Depth 5", "ConvertFrom-Json -Depth"),
    ("$b = Get-Content a -AsByteStream", "Get-Content -AsByteStream"),
    ("1..3 | ForEach-Object -Parallel { $_ }", "ForEach-Object -Parallel"),
    ("Invoke-WebRequest $u -OutFile a", "Invoke-WebRequest without -UseBasicParsing (needs the IE engine in 5.1)"),
    ("'x' | Set-Content a.txt", "Set-Content without -Encoding (ANSI or UTF-16 in 5.1)"),
    ("'x' | Out-File a.txt -Encoding utf8NoBOM", "Out-File -Encoding utf8NoBOM"),
    ("'x' > a.txt", "file redirection (UTF-16 in 5.1)"),
    ("Start-Sleep -Seconds 0.5", "Start-Sleep -Seconds with a fraction (whole seconds in 5.1)"),
]

# Lines 5.1 runs as 7 does: none may be named.
CLEAN = "\n".join([
    "if ($PSVersionTable.PSVersion.Major -ge 6) { Invoke-RestMethod $u -UseBasicParsing -SslProtocol Tls12 }",
    "if ($PSVersionTable.PSVersion.Major -ge 6) { $PSDefaultParameterValues['Invoke-RestMethod:SslProtocol'] = 'Tls12' }",
    "$a = if ($b) { 1 } else { 2 }",
    '$x = "a ? b ?? c && d"',
    "'x' | Set-Content a.txt -Encoding UTF8",
    "Get-Item a 2>$null",
    "$r = Invoke-RestMethod -Uri $u -Method Post -UseBasicParsing -TimeoutSec 5",
    "$h = @{}; $h['k'] = $v.Name; $n = $v.Trim()",
    "Start-Sleep -Seconds 10",
    "Get-Process | Out-Null",
    "1..3 | ForEach-Object { $_ }",
    "$d = $t | ConvertFrom-Json",
    "sc.exe config BFE start= auto",
    "$s = 'a' -replace 'b', 'c'",
])


def run_checker(cases):
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d) / "in.json", Path(d) / "out.json"
        src.write_text(json.dumps(cases, ensure_ascii=False), encoding="utf-8")
        p = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-File", str(CHECKER), "-In", str(src),
                            "-Out", str(dst)], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if p.returncode != 0:
            raise RuntimeError(p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace"))
        return json.loads(dst.read_text(encoding="utf-8-sig")), p.stdout.decode("utf-8")


class Ps51Check(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        dump = subprocess.run([os.environ["TW_DUMP_TOOL"]], check=True, capture_output=True).stdout
        cls.commands = [{"name": c["name"], "text": c["text"]} for c in json.loads(dump.decode("utf-8"))]
        planted = [{"name": f"planted#{i}", "text": "$ok = 1\n" + line} for i, (line, _) in enumerate(PLANTED)]
        # One run of PowerShell for everything: each start costs seconds on a busy machine.
        cases = planted + [{"name": "clean", "text": CLEAN}, {"name": IMAGE_SCRIPT.name, "path": str(IMAGE_SCRIPT)}]
        cases += cls.commands
        cls.findings, cls.printed = run_checker(cases)

    def named(self, name):
        return [(f["line"], f["construct"]) for f in self.findings if f["name"] == name]

    def test_each_planted_line_is_named_with_its_line_and_construct(self):
        got = [self.named(f"planted#{i}") for i in range(len(PLANTED))]
        self.assertEqual(got, [[(2, construct)] for _, construct in PLANTED])
        self.assertIn("planted#0:2: pipeline chain && / ||", self.printed.splitlines())

    def test_lines_that_mean_the_same_in_both_are_not_named(self):
        self.assertEqual(self.named("clean"), [])

    def test_the_image_script_is_51_language(self):
        self.assertEqual(self.named(IMAGE_SCRIPT.name), [])

    def test_every_command_text_is_51_language(self):
        self.assertGreater(len(self.commands), 30)
        bad = [(c["name"], self.named(c["name"])) for c in self.commands if self.named(c["name"])]
        self.assertEqual(bad, [])


if __name__ == "__main__":
    gtest_style.main()
