#!/usr/bin/env python3
"""The real Codex CLI judges the homes the wizard's own code writes.

For every shape of a user's Codex home in ROWS: Codex is asked about the home as the user left
it; the wizard's configuration step (codex_home_tool write, the product's writeConfig) runs over
it; Codex then sends one request (`codex exec`), to a capture server on loopback standing in for
the relay, and reports its sign-in (`codex login status`); then the uninstall's undo (the
product's own code) runs over the same home and Codex must answer as it did before the wizard.
Codex's Linux build reads the same config.toml and auth.json as the desktop app.

Everything runs in a network namespace of its own with loopback only: Codex must never reach
anything else. Environment: TW_CODEX_CLI (the codex program), TW_CODEX_HOME_TOOL."""
import base64
import concurrent.futures
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import gtest_style  # noqa: E402

CODEX = os.environ.get("TW_CODEX_CLI", "")
TOOL = os.environ.get("TW_CODEX_HOME_TOOL", "")
KEY = "qm-codex-check-0123456789"
MODEL = "gpt-5.6-terra"


def only_loopback():
    # Asked of the kernel for this process's namespace (/sys/class/net shows the one it was mounted in).
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def isolate():
    """Runs this module again in a network namespace that has loopback only."""
    if only_loopback():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
        return
    if os.environ.get("TW_CODEX_ISOLATED"):
        sys.exit("no network namespace of its own: Codex must not run with the machine's network")
    os.environ["TW_CODEX_ISOLATED"] = "1"
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    os.execvp("unshare", ["unshare", "--net", *user, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def jwt(claims):
    part = lambda d: base64.urlsafe_b64encode(json.dumps(d).encode()).rstrip(b"=").decode()
    return part({"alg": "none", "typ": "JWT"}) + "." + part(claims) + ".c2ln"


# A ChatGPT sign-in as Codex stores it in auth.json (tokens fresh, so nothing asks to refresh them).
CHATGPT_AUTH = json.dumps({
    "OPENAI_API_KEY": None,
    "tokens": {
        "id_token": jwt({"email": "zhang@example.com", "exp": 4102444800,
                         "https://api.openai.com/auth": {"chatgpt_plan_type": "plus", "chatgpt_account_id": "acc-1"}}),
        "access_token": jwt({"exp": 4102444800}),
        "refresh_token": "rt-user",
        "account_id": "acc-1",
    },
    "last_refresh": "2099-01-01T00:00:00Z",
}, indent=2)
USER_KEY_AUTH = '{\n  "auth_mode": "apikey",\n  "OPENAI_API_KEY": "sk-users-own"\n}'


class Row:
    def __init__(self, name, config=None, auth=None, runs=1, codex_home=None, user_provider=False):
        self.name, self.config, self.auth, self.runs = name, config, auth, runs
        self.codex_home = codex_home  # a CODEX_HOME below the home folder, instead of .codex
        # The user's own provider points at the capture server too, so Codex can be asked to send
        # a request before the wizard and after the undo as well.
        self.user_provider = user_provider


ROWS = [
    Row("nothing"),
    Row("the default, a second run with a new key", runs=2),
    Row("a ChatGPT sign-in in auth.json", auth=CHATGPT_AUTH),
    Row("the keyring store", config='cli_auth_credentials_store = "keyring"\n'),
    Row("the auto store", config='cli_auth_credentials_store = "auto"\nmodel = "o3"\n', auth=CHATGPT_AUTH),
    Row("forced chatgpt", config='forced_login_method = "chatgpt"\n', auth=CHATGPT_AUTH),
    Row("forced api", config='forced_login_method = "api"\n', auth=USER_KEY_AUTH),
    Row("a legacy profile line", config='profile = "fast"\n\n[profiles.fast]\nmodel = "o3"\n'),
    Row("profiles tables", config='approval_policy = "on-request"\n\n[profiles.fast]\nmodel = "o4-mini"\n'
                                  'model_provider = "openai"\n\n[profiles.deep]\nmodel_reasoning_effort = "high"\n'),
    Row("the user's own provider", user_provider=True,
        config='model_provider = "mine"\nmodel = "my-model"\n\n[model_providers.mine]\nname = "Mine"\n'
               'base_url = "{capture}/mine/v1"\nenv_key = "MINE_API_KEY"\nwire_api = "responses"\n'),
    Row("MCP servers", config='[mcp_servers.docs]\ncommand = "/bin/false"\nargs = ["--stdio"]\n'
                              'startup_timeout_sec = 2\n\n[mcp_servers.remote]\nurl = "http://127.0.0.1:9/mcp"\n'),
    Row("CR LF with a BOM", config='\ufeff# 我的设置\r\nmodel = "o3"\r\napproval_policy = "never"\r\n\r\n'
                                   '[tui]\r\nnotifications = true\r\n', auth=CHATGPT_AUTH),
    Row("an earlier version's header lines",
        config='model_provider = "quillmarsh"\nmodel = "gpt-5.6-terra"\nauth_credentials_store_mode = "file"\n'
               'sandbox_mode = "workspace-write"\n'),
    Row("CODEX_HOME names another folder, keyring store", codex_home="codex-elsewhere",
        config='cli_auth_credentials_store = "keyring"\n'),
]


class Capture(http.server.BaseHTTPRequestHandler):
    """The relay's stand-in: records what Codex sends and refuses it, so that Codex stops at once."""
    seen = []
    lock = threading.Lock()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            model = json.loads(body).get("model")
        except ValueError:
            model = None
        with Capture.lock:
            Capture.seen.append({"path": self.path, "authorization": self.headers.get("Authorization"),
                                 "model": model})
        self.send_response(400)
        reply = b'{"error":{"message":"captured","type":"invalid_request_error"}}'
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Home:
    """One row's temporary home folder and the runs of Codex and of the wizard's code in it."""

    def __init__(self, row, capture, relay_base):
        self.row, self.capture, self.relay_base = row, capture, relay_base
        self.root = tempfile.mkdtemp(prefix="tw-codex-")
        self.folder = os.path.join(self.root, row.codex_home or ".codex")
        os.makedirs(self.folder)
        self.record = os.path.join(self.root, "install-record.txt")
        # Nothing of the machine's: no key, no proxy, no CODEX_HOME unless the row sets one.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.root, "USERPROFILE": self.root, "LANG": "C.UTF-8",
                    "MINE_API_KEY": "mine-key", "NO_COLOR": "1", "RUST_LOG": "error"}
        if row.codex_home:
            self.env["CODEX_HOME"] = self.folder
        self.requests = []

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def put(self, name, text):
        with open(self.path(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def run_codex(self, *args, timeout=60):
        p = subprocess.run([CODEX, *args], cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
        text = (p.stdout + p.stderr).decode("utf-8", "replace").replace(self.root, "<home>")
        # Codex warns about a home below the temporary folder; harmless here.
        lines = [l for l in text.splitlines() if not l.startswith("WARNING: proceeding")]
        return p.returncode, "\n".join(lines)

    def status(self):
        return self.run_codex("login", "status", timeout=30)

    def exec(self):
        """The requests one `codex exec` sent to the capture server, and its output."""
        with Capture.lock:
            start = len(Capture.seen)
        rc, out = self.run_codex("exec", "--skip-git-repo-check", "hi", timeout=120)
        with Capture.lock:
            sent = [r for r in Capture.seen[start:] if r["path"].startswith(self.prefix)]
        return sent, out

    def tool(self, *args):
        p = subprocess.run([TOOL, *args], env=self.env, capture_output=True, timeout=60)
        return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")

    def point_relay_at_capture(self, on):
        text = self.read("config.toml").decode("utf-8")
        real, here = f'base_url = "{self.relay_base}"', f'base_url = "{self.capture}{self.prefix}/v1"'
        self.put("config.toml", text.replace(real, here) if on else text.replace(here, real))

    @property
    def prefix(self):
        # Each home's requests go below a path of its own, so that rows run side by side.
        return "/" + os.path.basename(self.root)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def observe(row, capture, relay_base):
    """Everything a row's checks need, gathered once (rows run side by side)."""
    h = Home(row, capture, relay_base)
    seen = {"row": row}
    try:
        if row.config is not None:
            h.put("config.toml", row.config.replace("{capture}", capture + h.prefix))
        if row.auth is not None:
            h.put("auth.json", row.auth)
        seen["auth_before"] = h.read("auth.json")
        seen["status_before"] = h.status()
        if row.user_provider:
            seen["exec_before"] = h.exec()[0]
        for n in range(row.runs):
            seen["write"] = h.tool("write", KEY if n == row.runs - 1 else "qm-earlier-key", h.record)
            if seen["write"][0] != 0:
                return seen
        seen["config_written"] = h.read("config.toml")
        h.point_relay_at_capture(True)
        seen["exec"] = h.exec()
        seen["status"] = h.status()
        seen["auth_after_exec"] = h.read("auth.json")
        h.point_relay_at_capture(False)
        seen["undo"] = h.tool("undo", h.record)
        seen["status_after_undo"] = h.status()
        seen["auth_after_undo"] = h.read("auth.json")
        if row.user_provider:
            seen["exec_after_undo"] = h.exec()[0]
        seen["config_after_undo"] = h.read("config.toml")
        return seen
    finally:
        h.cleanup()


@unittest.skipUnless(CODEX and TOOL, "TW_CODEX_CLI and TW_CODEX_HOME_TOOL are not set (scripts/check-codex sets them)")
class CodexJudges(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        version = subprocess.run([CODEX, "--version"], capture_output=True, text=True, timeout=30)
        print(f"Codex CLI: {version.stdout.strip() or version.stderr.strip()}", flush=True)
        relay_base = subprocess.run([TOOL, "relay-base"], capture_output=True, text=True, check=True).stdout.strip()
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Capture)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        capture = f"http://127.0.0.1:{cls.server.server_address[1]}"
        # Codex mostly waits on its own start-up and the refused request: rows run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = {row.name: pool.submit(observe, row, capture, relay_base) for row in ROWS}
            for name, future in futures.items():
                try:
                    cls.results[name] = future.result()
                except Exception as e:  # reported by the row's own test
                    cls.results[name] = {"error": repr(e)}
                seen = cls.results[name]
                first = lambda key: (seen.get(key) or (None, ""))[1].splitlines()[:1]
                print(f"{name}: before {first('status_before')}, configured {first('status')}, "
                      f"after the undo {first('status_after_undo')}", flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def judge(self, name):
        seen = self.results[name]
        self.assertNotIn("error", seen, seen.get("error"))
        row = seen["row"]
        self.assertEqual(seen["write"][0], 0, f"the wizard's step failed: {seen['write'][1]}")

        # After the wizard: Codex sends its request to the relay with the key and the managed model,
        # keeps auth.json and says an API key is configured.
        sent, out = seen["exec"]
        self.assertTrue(sent, f"Codex sent nothing to the relay:\n{out}\nconfig.toml:\n"
                              f"{seen['config_written'].decode('utf-8', 'replace')}")
        for r in sent:
            self.assertTrue(r["path"].endswith("/v1/responses"), r)
            self.assertEqual(r["authorization"], f"Bearer {KEY}", f"{r}\n{out}")
            self.assertEqual(r["model"], MODEL, r)
        self.assertIsNotNone(seen["auth_after_exec"], f"Codex deleted auth.json:\n{out}")
        rc, status = seen["status"]
        self.assertEqual(rc, 0, status)
        self.assertIn("API key", status)
        self.assertIn(KEY[:8], status, "another key than the relay's")

        # After the undo: Codex answers as it did before the wizard.
        self.assertEqual(seen["undo"][0], 0, seen["undo"][1])
        self.assertEqual(seen["status_after_undo"], seen["status_before"])
        self.assertEqual(seen["auth_after_undo"], seen["auth_before"])
        if row.user_provider:
            self.assertTrue(seen["exec_before"], "the user's own provider got no request before the wizard")
            strip = lambda reqs: [(re.sub(r"^/tw-codex-[^/]*", "", r["path"]), r["authorization"], r["model"])
                                  for r in reqs]
            self.assertEqual(strip(seen["exec_after_undo"]), strip(seen["exec_before"]))
        if row.config is None:
            self.assertIsNone(seen["config_after_undo"])


def add_row_tests():
    for row in ROWS:
        slug = re.sub(r"[^a-z0-9]+", "_", row.name.lower()).strip("_")
        setattr(CodexJudges, f"test_{slug}", lambda self, name=row.name: self.judge(name))


add_row_tests()

if __name__ == "__main__":
    if CODEX and TOOL:
        isolate()
    gtest_style.main()
