#!/usr/bin/env python3
"""The image skill's script run by the real PowerShell 7 against the relay stand-in.

Environment: TW_PWSH (the pwsh executable), TW_SOURCE_DIR (the repository).
Name test classes on the command line to run only those (the slow retry class is run apart).
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SOURCE = os.environ.get("TW_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import gtest_style  # noqa: E402

PWSH = os.environ.get("TW_PWSH") or shutil.which("pwsh") or os.path.expanduser("~/.dotnet/tools/pwsh")
SCRIPT = os.path.join(SOURCE, "assets", "skills", "quillmarsh-image", "scripts", "gen_image.ps1")
STANDIN = os.path.join(SOURCE, "tests", "support", "relay", "relay_standin.py")
PNG_1X1 = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


class Relay:
    """The stand-in on a free loopback port, for one test class."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tw-relay-")
        ready = os.path.join(self.dir, "ready.json")
        self.log = open(os.path.join(self.dir, "relay.log"), "w")
        self.proc = subprocess.Popen([sys.executable, STANDIN, "--port", "0", "--ready-file", ready],
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("relay stand-in did not start")
            time.sleep(0.05)
        with open(ready) as f:
            self.port = json.load(f)["http"]
        self.origin = f"http://127.0.0.1:{self.port}"

    def _call(self, method, path, payload=None):
        data = json.dumps(payload).encode() if payload is not None else None
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def configure(self, **cfg):
        self._call("POST", "/_control/config", cfg)

    def reset(self):
        self._call("POST", "/_control/reset", {})

    def image_requests(self):
        return [e for e in self._call("GET", "/_control/journal") if e["method"] == "POST"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ScriptCase(unittest.TestCase):
    relay = None

    @classmethod
    def setUpClass(cls):
        cls.relay = Relay()

    @classmethod
    def tearDownClass(cls):
        cls.relay.stop()

    def setUp(self):
        self.relay.reset()
        self.root = tempfile.mkdtemp(prefix="tw-genimage-")
        self.home = os.path.join(self.root, "张三 O'Neil")
        self.codex = os.path.join(self.home, ".codex")
        self.temp = os.path.join(self.root, "temp")
        self.cwd = os.path.join(self.root, "work")
        for d in (self.home, self.temp, self.cwd):
            os.makedirs(d)
        self.base = self.relay.origin + "/v1"

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- helpers
    def write_codex(self, auth=None, config=None, where=None):
        where = where or self.codex
        os.makedirs(where, exist_ok=True)
        if auth is not None:
            with open(os.path.join(where, "auth.json"), "w", encoding="utf-8", newline="") as f:
                f.write(auth if isinstance(auth, str) else json.dumps(auth, indent=2))
        if config is not None:
            with open(os.path.join(where, "config.toml"), "w", encoding="utf-8", newline="") as f:
                f.write(config)

    def run_script(self, *args, env=None, prompt="一只戴着耳机的橘猫，水彩风格", raw=False):
        full = {k: v for k, v in os.environ.items()
                if k in ("PATH", "HOME", "LANG", "LC_ALL", "DOTNET_ROOT", "DOTNET_CLI_TELEMETRY_OPTOUT")}
        full.update({"USERPROFILE": self.home, "TEMP": self.temp, "POWERSHELL_TELEMETRY_OPTOUT": "1",
                     "POWERSHELL_UPDATECHECK": "Off"})
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        cmd = [PWSH, "-NoProfile", "-NonInteractive", "-File", SCRIPT, "-Prompt", prompt, *args]
        p = subprocess.run(cmd, cwd=self.cwd, env=full, stdin=subprocess.DEVNULL, capture_output=True, timeout=400)
        if raw:
            return p.returncode, p.stdout, p.stderr
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    def env_config(self, **extra):
        env = {"OPENAI_API_KEY": "qm-env-key", "OPENAI_BASE_URL": self.base}
        env.update(extra)
        return env

    def log_lines(self):
        path = os.path.join(self.temp, "quillmarsh-image.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for line in lines:
            self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")
        return [line[22:] for line in lines]


class GenImageTest(ScriptCase):
    def test_key_and_base_url_from_environment_without_files(self):
        rc, out, err = self.run_script(env=self.env_config(OPENAI_BASE_URL=self.base + "//"))
        self.assertEqual((rc, err), (0, ""))
        target = os.path.join(self.cwd, "image.png")
        self.assertEqual(out.splitlines(), [target])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), PNG_1X1)

        [req] = self.relay.image_requests()
        self.assertEqual(req["path"], "/v1/images/generations")
        self.assertEqual(req["headers"]["Authorization"], "Bearer qm-env-key")
        self.assertEqual(req["headers"]["Content-Type"], "application/json; charset=utf-8")
        self.assertEqual(json.loads(req["body"]),
                         {"model": "gpt-image-2", "prompt": "一只戴着耳机的橘猫，水彩风格", "n": 1, "size": "2048x2048"})

        log = self.log_lines()
        self.assertEqual(log[0], "=" * 60)
        self.assertEqual(log[1], f"启动  base={self.base}  model=gpt-image-2  size=2048x2048  n=1  prompt长度=14")
        self.assertRegex(log[2], r"^环境  PSVersion=7\.\d+\.\d+  HTTP_PROXY=\(无\)  HTTPS_PROXY=\(无\)  系统代理=\(直连\)$")
        self.assertRegex(log[3], r"^第 1 次请求成功，耗时 \d+\.\ds$")
        self.assertEqual(log[4], f"已保存 {target}（70 字节）")
        self.assertEqual(len(log), 5)
        self.assertFalse(os.path.exists(self.codex))

    def test_key_and_base_url_from_the_codex_files(self):
        right = self.base + "/"
        wrong = self.relay.origin + "/wrong"  # would answer 404
        cases = {
            "the provider's own table wins over an earlier base_url":
                f'model_provider = "quillmarsh"\n[model_providers.other]\nbase_url = "{wrong}"\n'
                f'[model_providers.quillmarsh]\nname = "Custom"\nbase_url = "{right}"\n',
            "CR LF file, header with spaces, case ignored":
                f'Model_Provider="Quillmarsh"\r\n[model_providers.other]\r\nbase_url = "{wrong}"\r\n'
                f'  [model_providers.quillmarsh] \t\r\n  BASE_URL = "{right}"\r\n',
            "provider table without base_url: the first base_url anywhere":
                f'model_provider = "quillmarsh"\n[a]\nbase_url = "{right}"\n[model_providers.quillmarsh]\n'
                f'name = "Custom"\n[b]\nbase_url = "{wrong}"\n',
            "no model_provider: the first base_url":
                f'[model_providers.x]\nbase_url = "{right}"\n[model_providers.y]\nbase_url = "{wrong}"\n',
        }
        auth = '{\n  "auth_mode": "apikey",\n  "OPENAI_API_KEY": "qm-a\\u0026b"\n}'
        for name, config in cases.items():
            with self.subTest(name):
                self.relay.reset()
                self.write_codex(auth=auth, config=config)
                rc, out, err = self.run_script()
                self.assertEqual((rc, err), (0, ""))
                [req] = self.relay.image_requests()
                self.assertEqual(req["path"], "/v1/images/generations")
                self.assertEqual(req["headers"]["Authorization"], "Bearer qm-a&b")

    def test_codex_home_variable_is_honoured(self):
        other = os.path.join(self.root, "elsewhere")
        self.write_codex(auth={"OPENAI_API_KEY": "qm-from-codex-home"},
                         config=f'base_url = "{self.base}"\n', where=other)
        rc, out, err = self.run_script(env={"CODEX_HOME": other, "OPENAI_API_KEY": ""})
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.relay.image_requests()[0]["headers"]["Authorization"], "Bearer qm-from-codex-home")

    def test_configuration_failures(self):
        auth_path = os.path.join(self.codex, "auth.json")
        config_path = os.path.join(self.codex, "config.toml")
        good_config = f'base_url = "{self.base}"\n'
        cases = [
            ("auth.json missing", None, good_config,
             f"找不到 {auth_path}，请先用配置工具完成 Codex 配置。\n"),
            ("config.toml missing", {"OPENAI_API_KEY": "qm-k"}, None,
             f"找不到 {config_path}，请先用配置工具完成 Codex 配置。\n"),
            ("auth.json not JSON", "{not json", good_config, re.compile(rf"^读取 {re.escape(auth_path)} 失败：.+\n$")),
            ("auth.json without the key", {"auth_mode": "apikey"}, good_config,
             f"{auth_path} 里没有 OPENAI_API_KEY 字段，请重新运行配置工具。\n"),
            ("auth.json with an empty key", {"OPENAI_API_KEY": ""}, good_config,
             f"{auth_path} 里没有 OPENAI_API_KEY 字段，请重新运行配置工具。\n"),
            ("config.toml without base_url", {"OPENAI_API_KEY": "qm-k"}, 'model_provider = "quillmarsh"\n',
             f"{config_path} 里没有找到 base_url，请重新运行配置工具。\n"),
        ]
        for name, auth, config, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.codex, ignore_errors=True)
                self.write_codex(auth=auth, config=config)
                rc, out, err = self.run_script()
                self.assertEqual((rc, out), (1, ""))
                if isinstance(expected, str):
                    self.assertEqual(err, expected)
                else:
                    self.assertRegex(err, expected)
        self.assertEqual(self.relay.image_requests(), [])

    def test_long_error_body_is_cut_to_400_characters(self):
        self.relay.configure(images=[{"status": 400, "body": "长" * 450}])
        rc, out, err = self.run_script(env=self.env_config())
        self.assertEqual((rc, err), (1, "请求参数被拒绝（400）：" + "长" * 400 + "\n"))

    def test_url_and_b64_answers_saved_with_numbered_names(self):
        cases = [
            ("url", 2, ["pics/cat"], ["pics/cat-1.png", "pics/cat-2.png"]),
            ("b64", 2, ["pics/cat.jpg", "-N", "2"], ["pics/cat-1.jpg", "pics/cat-2.jpg"]),
            ("url", None, ["one"], ["one.png"]),
            ("b64", None, ["-N", "3"], ["image-1.png", "image-2.png", "image-3.png"]),
        ]
        for kind, count, args, names in cases:
            with self.subTest(kind=kind, args=args):
                self.relay.reset()
                self.relay.configure(images_default=kind, images_count=count)
                if args and not args[0].startswith("-"):
                    args = ["-Out", *args]
                rc, out, err = self.run_script(*args, env=self.env_config())
                self.assertEqual((rc, err), (0, ""))
                paths = [os.path.join(self.cwd, *n.split("/")) for n in names]
                self.assertEqual(out.splitlines(), paths, "stdout holds only the absolute paths, in order")
                for p in paths:
                    with open(p, "rb") as f:
                        self.assertEqual(f.read(), PNG_1X1, p)
                downloads = [e for e in self.relay._call("GET", "/_control/journal") if e["method"] == "GET"]
                for d in downloads:
                    self.assertNotIn("Authorization", d["headers"], "the key must not go to the image host")
                self.assertEqual(len(downloads), len(names) if kind == "url" else 0)
                saved = [line for line in self.log_lines()[-len(names):]]
                self.assertEqual(saved, [f"已保存 {p}（70 字节）" for p in paths])

    def test_answers_without_images(self):
        cases = [
            ({"data": []}, '接口没有返回图片数据：{"data":[]}\n'),
            ({"created": 1}, '接口没有返回图片数据：{"created":1}\n'),
            ({"data": [{"revised_prompt": "x"}]}, "接口返回里既没有 url 也没有 b64_json，无法保存图片。\n"),
            ({"data": [{"url": self.relay.origin + "/nowhere.png"}]}, re.compile(r"^下载图片失败：.+\n$")),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                self.relay.reset()
                self.relay.configure(images=[{"status": 200, "body": body}])
                rc, out, err = self.run_script(env=self.env_config())
                self.assertEqual((rc, out), (1, ""))
                if isinstance(expected, str):
                    self.assertEqual(err, expected)
                else:
                    self.assertRegex(err, expected)

    def test_output_is_utf8_whatever_the_console_encoding(self):
        # A Latin-1 locale gives PowerShell a console encoding that cannot hold Chinese, as the
        # OEM code page does on Windows; the caller reads the paths and errors as UTF-8.
        latin1 = {"LC_ALL": "en_US.ISO-8859-1", "LANG": "en_US.ISO-8859-1"}
        target = os.path.join(self.home, "桌面", "猫.png")
        rc, out, err = self.run_script("-Out", target, env=self.env_config(**latin1), raw=True)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, (target + "\n").encode("utf-8"))
        self.assertTrue(os.path.exists(target))

        rc, out, err = self.run_script(env=latin1, raw=True)
        self.assertEqual((rc, out), (1, b""))
        missing = os.path.join(self.codex, "auth.json")
        self.assertEqual(err, f"找不到 {missing}，请先用配置工具完成 Codex 配置。\n".encode("utf-8"))

    def test_proxy_credentials_stay_out_of_the_log(self):
        proxy = f"http://user:s3cret@127.0.0.1:{self.relay.port}"
        rc, out, err = self.run_script(env=self.env_config(HTTP_PROXY=proxy, NO_PROXY=""))
        self.assertEqual((rc, err), (0, ""))
        [line] = [line for line in self.log_lines() if line.startswith("环境")]
        self.assertIn(f"HTTP_PROXY=http://***@127.0.0.1:{self.relay.port}  HTTPS_PROXY=(无)", line)
        self.assertNotIn("s3cret", line)
        self.assertNotIn("qm-env-key", "\n".join(self.log_lines()))


class ErrorAnswersTest(ScriptCase):
    # A class of its own, so that ctest runs this long table beside the rest.
    def test_answers_that_end_the_script_at_once(self):
        def error(msg):
            return {"error": {"message": msg, "type": "x"}}
        cases = [
            (401, error("invalid token"), "鉴权失败（401）：密钥可能已失效，请在个人中心重新获取。\ninvalid token\n"),
            (404, "page not found", "接口不存在（404）：该中转站可能未开通生图渠道。\npage not found\n"),
            (400, error("size is invalid"), "请求参数被拒绝（400）：size is invalid\n"),
            (402, error("pay first"), "额度不足，请充值后再试。\npay first\n"),
            (403, error("pre-charge failed"), "额度不足或无权限，请检查账户余额。\npre-charge failed\n"),
            (500, error("upstream QUOTA exceeded"), "额度不足，请充值后再试。\nupstream QUOTA exceeded\n"),
            (429, error("用户额度不足"), "额度不足，请充值后再试。\n用户额度不足\n"),
            (503, error("insufficient_user_quota"), "额度不足，请充值后再试。\ninsufficient_user_quota\n"),
            (503, error("No available channel for model gpt-image-2"),
             "该模型当前无可用渠道（可能是模型名写错，或渠道被禁用）。\nNo available channel for model gpt-image-2\n"),
            (500, error("model_not_found"), "该模型当前无可用渠道（可能是模型名写错，或渠道被禁用）。\nmodel_not_found\n"),
            (500, "当前分组 default 下对于模型 x 无可用渠道",
             "该模型当前无可用渠道（可能是模型名写错，或渠道被禁用）。\n当前分组 default 下对于模型 x 无可用渠道\n"),
        ]
        for status, body, expected in cases:
            with self.subTest(status=status, body=body):
                self.relay.reset()
                self.relay.configure(images=[{"status": status, "body": body}])
                rc, out, err = self.run_script(env=self.env_config())
                self.assertEqual((rc, out, err), (1, "", expected))
                self.assertEqual(len(self.relay.image_requests()), 1, "one attempt only")
        log = self.log_lines()
        self.assertRegex(log[-1], r"^第 1 次失败，耗时 \d+\.\ds，HTTP=500，异常链：\S+: .+$")


class ScriptFormTest(unittest.TestCase):
    def test_parser_reports_no_error_and_no_powershell7_only_syntax(self):
        # Ternaries, ?? / ??=, ?. / ?[] and && / || pipelines parse in PowerShell 7 but not in
        # Windows PowerShell 5.1, which is what users run the script with.
        check = r"""
$errors = $null; $tokens = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($env:TW_SCRIPT, [ref]$tokens, [ref]$errors)
foreach ($e in $errors) { "PARSE " + $e.Extent.StartLineNumber + ": " + $e.Message }
$found = $ast.FindAll({ param($n)
    $n -is [System.Management.Automation.Language.TernaryExpressionAst] -or
    $n -is [System.Management.Automation.Language.PipelineChainAst] -or
    ($n -is [System.Management.Automation.Language.MemberExpressionAst] -and $n.NullConditional) -or
    ($n -is [System.Management.Automation.Language.IndexExpressionAst] -and $n.NullConditional) }, $true)
foreach ($n in $found) { "PS7ONLY " + $n.Extent.StartLineNumber + ": " + $n.Extent.Text }
foreach ($t in $tokens) { if ($t.Kind -in 'QuestionQuestion', 'QuestionQuestionEquals') { "PS7ONLY " + $t.Extent.StartLineNumber } }
"params: " + (($ast.ParamBlock.Parameters | ForEach-Object { $_.Name.VariablePath.UserPath + '=' + $_.StaticType.Name }) -join ',')
"""
        p = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", check],
                           env={**os.environ, "TW_SCRIPT": SCRIPT}, capture_output=True, timeout=120,
                           stdin=subprocess.DEVNULL)
        out = p.stdout.decode("utf-8")
        self.assertEqual(p.returncode, 0, out + p.stderr.decode("utf-8"))
        self.assertNotIn("PARSE", out)
        self.assertNotIn("PS7ONLY", out)
        self.assertIn("params: Prompt=String,Out=String,Size=String,Model=String,N=Int32", out)


class WindowsPowerShellErrorsTest(unittest.TestCase):
    """Windows PowerShell 5.1 reports a refused request as a WebException holding an
    HttpWebResponse, and caches the body with the error record only when the answer had a
    Content-Length; a chunked body must still be read from the response stream, which cannot
    seek. PowerShell 7 never builds these, so they are built here and thrown by a stand-in
    Invoke-RestMethod into the script's own functions."""

    HARNESS = r"""
$ErrorActionPreference = 'Stop'
class FakeHttpWebResponse : System.Net.WebResponse {
  [System.Net.HttpStatusCode]$StatusCode
  hidden [IO.Stream]$Body
  FakeHttpWebResponse([int]$code, [IO.Stream]$body) { $this.StatusCode = $code; $this.Body = $body }
  [IO.Stream] GetResponseStream() { return $this.Body }
}
$tokens = $null; $errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseFile($env:TW_SCRIPT, [ref]$tokens, [ref]$errors)
foreach ($f in $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] }, $false)) {
  . ([ScriptBlock]::Create($f.Extent.Text))
}
# All cases in one process: the script's way out becomes an exception carrying its text.
function Exit-WithError([string]$Message) { throw [InvalidOperationException]::new("EXIT:" + $Message) }
$Utf8 = New-Object Text.UTF8Encoding($false); $NL = "`n"; $LogPath = $env:TW_LOG
$MaxRetry = 0; $RetryWait = @(); $TimeoutSec = 300; $TotalBudgetSec = 360; $Clock = [Diagnostics.Stopwatch]::StartNew()
$results = foreach ($case in ($env:TW_CASES | ConvertFrom-Json)) {
  $bytes = $Utf8.GetBytes([string]$case.body)
  # A network stream cannot seek: a gzip reader over the body stands in for it.
  $packed = [IO.MemoryStream]::new()
  $gzip = [IO.Compression.GZipStream]::new($packed, [IO.Compression.CompressionMode]::Compress, $true)
  $gzip.Write($bytes, 0, $bytes.Length); $gzip.Dispose(); $packed.Position = 0
  $stream = [IO.Compression.GZipStream]::new($packed, [IO.Compression.CompressionMode]::Decompress)
  if ($case.stream -eq 'broken') { $stream.Dispose() }
  $response = if ($case.status) { [FakeHttpWebResponse]::new($case.status, $stream) } else { $null }
  $exception = [System.Net.WebException]::new($case.message, $null, $case.webStatus, $response)
  $failure = [System.Management.Automation.ErrorRecord]::new($exception, 'WebCmdletWebResponseException', 'InvalidOperation', $null)
  if ($case.stream -eq 'cached') { $failure.ErrorDetails = [System.Management.Automation.ErrorDetails]::new($case.body) }
  function Invoke-RestMethod { throw $failure }
  try { Invoke-ImageApi 'http://relay.invalid/v1/images/generations' 'qm-key' $bytes; 'no failure' }
  catch { $_.Exception.Message }
}
ConvertTo-Json -InputObject @($results) | Set-Content -LiteralPath $env:TW_OUT -Encoding utf8
"""

    def test_status_and_detail_from_the_51_error_shapes(self):
        quota = '{"error": {"message": "用户额度不足"}}'
        cases = [
            # (status, body, how the body is found, exception message, web status) → failure text
            (401, '{"error": {"message": "无效的令牌"}}', "stream", "(401) Unauthorized.", "ProtocolError",
             "鉴权失败（401）：密钥可能已失效，请在个人中心重新获取。\n无效的令牌"),
            (500, quota, "stream", "(500) Internal Server Error.", "ProtocolError", "额度不足，请充值后再试。\n用户额度不足"),
            (402, quota, "cached", "(402) Payment Required.", "ProtocolError", "额度不足，请充值后再试。\n用户额度不足"),
            (404, "x" * 500, "stream", "(404) Not Found.", "ProtocolError",
             "接口不存在（404）：该中转站可能未开通生图渠道。\n" + "x" * 400),
            (400, '{"error": {"message": "unused"}}', "broken", "(400) Bad Request.", "ProtocolError",
             "请求参数被拒绝（400）："),
            (0, "", "stream", "The operation has timed out", "Timeout",
             "重试 0 次后仍失败：The operation has timed out\n详细诊断已写入 {log} ，排查时请查看该文件。"),
        ]
        with tempfile.TemporaryDirectory() as d:
            log, out = os.path.join(d, "log.txt"), os.path.join(d, "out.json")
            shapes = [{"status": c[0], "body": c[1], "stream": c[2], "message": c[3], "webStatus": c[4]} for c in cases]
            env = {**os.environ, "TW_SCRIPT": SCRIPT, "TW_LOG": log, "TW_OUT": out,
                   "TW_CASES": json.dumps(shapes, ensure_ascii=False)}
            p = subprocess.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", self.HARNESS], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stderr.decode("utf-8"))
            with open(out, encoding="utf-8-sig") as f:
                got = json.load(f)
            self.assertEqual(got, ["EXIT:" + c[5].format(log=log) for c in cases])
            with open(log, encoding="utf-8") as f:
                lines = f.read()
            for status, _, _, message, _, _ in cases:
                self.assertIn(f"HTTP={status}，异常链：System.Net.WebException: {message}\n", lines)


class SlowRetryTest(ScriptCase):
    """The real waits of 10, 25 and 45 seconds."""

    def test_four_retryable_failures_then_the_final_message(self):
        self.relay.configure(images=[
            {"status": 500, "body": {"error": {"message": "upstream error"}}},
            {"drop": True},
            {"status": 524, "body": "<html>gateway time-out</html>"},
            {"status": 429, "body": {"error": {"message": "rate limited"}}},
        ])
        t0 = time.monotonic()
        rc, out, err = self.run_script(env=self.env_config())
        elapsed = time.monotonic() - t0
        self.assertEqual((rc, out), (1, ""))
        lines = err.splitlines()
        self.assertEqual(lines[0], "[1/3] HTTP 500：upstream error，10 秒后重试…")
        self.assertRegex(lines[1], r"^\[2/3\] [^H].*，25 秒后重试…$")  # no response: the exception's message
        self.assertRegex(lines[2], r"^\[3/3\] HTTP 524：.*gateway time-out.*，45 秒后重试…$")
        log_path = os.path.join(self.temp, "quillmarsh-image.log")
        self.assertEqual(lines[3:], ["重试 3 次后仍失败：HTTP 429：rate limited",
                                     f"详细诊断已写入 {log_path} ，排查时请查看该文件。"])
        self.assertEqual(len(self.relay.image_requests()), 4)
        self.assertGreaterEqual(elapsed, 80, "the waits are 10 + 25 + 45 seconds")
        log = self.log_lines()
        failures = [line for line in log if re.match(r"^第 \d 次失败", line)]
        self.assertEqual([f[:5] for f in failures], ["第 1 次", "第 2 次", "第 3 次", "第 4 次"])
        self.assertIn("HTTP=0，异常链：", failures[1])
        self.assertIn(" <- ", failures[1], "the inner exceptions are listed")
        self.assertEqual(log[-1], "全部重试失败，放弃。最后一次：HTTP 429：rate limited")

    def test_success_after_one_retry(self):
        self.relay.configure(images=[{"status": 502, "body": "bad gateway"}])
        rc, out, err = self.run_script(env=self.env_config())
        self.assertEqual(rc, 0)
        self.assertEqual(err, "[1/3] HTTP 502：bad gateway，10 秒后重试…\n")
        self.assertEqual(out.splitlines(), [os.path.join(self.cwd, "image.png")])
        self.assertRegex(self.log_lines()[-2], r"^第 2 次请求成功，耗时 \d+\.\ds$")


if __name__ == "__main__":
    gtest_style.main()
