"""Machinery for running the real Tarnwell.exe under Wine, end to end.

One Suite per test run: the e2e build tree (the product built for the loopback stand-ins), a
prepared template Wine prefix (CJK fonts, the test authority trusted), and the relay stand-in on
its fixed ports. One Scenario per run of the wizard: a fresh copy of the template prefix (Wine's
read-only files hard-linked; removed again once the scenario has passed), a user profile of its
own (possibly under a hostile folder name), the simulated Windows tools first on PATH with a
machine state of the scenario's choosing, and the dialog robot to read and answer every screen.
Every screen is saved as a screenshot under build/e2e/<scenario>/.
"""
import ctypes
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import urllib.request
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TW_E2E_BUILD", ROOT / "build" / "e2e"))
SUPPORT = ROOT / "tests" / "support"
HTTP_PORT, HTTPS_PORT = 18480, 18443
RELAY_HTTP = f"http://127.0.0.1:{HTTP_PORT}"


# Wine's processes without address randomization: why, in tests/support/wine-env.sh (tw_wine).
# This process's layout is already made; every process it starts inherits the setting.
ADDR_NO_RANDOMIZE = 0x0040000


def fixed_address_layout():
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current != -1 and not current & ADDR_NO_RANDOMIZE:
        libc.personality(current | ADDR_NO_RANDOMIZE)


fixed_address_layout()


def _find(*candidates):
    for c in candidates:
        if Path(c).exists():
            return Path(c)
    raise FileNotFoundError("none of: " + ", ".join(str(c) for c in candidates))


# Parts of a prefix that Wine only reads (its DLLs and side-by-side assemblies, nearly all of the
# ~700 MB): a scenario's copy hard-links these files to the template's instead of copying them.
SHARED_PREFIX_DIRS = tuple(d + "/" for d in ("drive_c/windows/system32", "drive_c/windows/syswow64",
                                             "drive_c/windows/winsxs"))


def grab_screen(path):
    """Saves the whole display as a PNG, read over X by this process; False when it cannot (no
    python3-xlib, a display of another depth), and the caller falls back on ImageMagick's import.
    Starting import for each of a run's several hundred screenshots cost more CPU than all of the
    scenarios' dialog robots."""
    try:
        if "/usr/lib/python3/dist-packages" not in sys.path:
            sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-xlib
        from Xlib import X, display
        d = display.Display()
        try:
            root = d.screen().root
            g = root.get_geometry()
            image = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        finally:
            d.close()
    except Exception:
        return False
    w, h, data = g.width, g.height, image.data
    if image.depth != 24 or len(data) != w * h * 4:
        return False
    rgb = bytearray(w * h * 3)  # the server's pixels are B, G, R and a pad byte
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    rows = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    return True


def copy_prefix(template, dest):
    """A scenario's prefix: its own registry and user folders, the template's read-only files shared."""
    template = Path(template)

    def copy(src, dst):
        if Path(src).relative_to(template).as_posix().startswith(SHARED_PREFIX_DIRS):
            try:
                os.link(src, dst)
                return dst
            except OSError:
                pass  # another file system: copy instead
        return shutil.copy2(src, dst)

    shutil.copytree(template, dest, symlinks=True, copy_function=copy)


def winpath(p):
    """Linux path → the same file seen from Wine (drive Z: maps the root)."""
    return "Z:" + str(Path(p).resolve()).replace("/", "\\")


def module_fixture(module_globals):
    """setUpModule and tearDownModule for a module of scenarios that keeps its Suite in SUITE."""
    def set_up():
        module_globals["SUITE"] = Suite.started()

    def tear_down():
        if module_globals.get("SUITE"):
            module_globals["SUITE"].stop()

    return set_up, tear_down


class Suite:
    def __init__(self):
        self.exe = BUILD / "src" / "Tarnwell.exe"
        self.robot = _find(BUILD / "tests" / "support" / "robot" / "robot.exe")
        self.launch = _find(BUILD / "tests" / "support" / "launcher" / "launch.exe")
        self.simtools = _find(BUILD / "simtools" / "bin")
        self.template = BUILD / "wineprefix"
        # A shard of the suite runs with a work folder of its own (TW_E2E_WORK); the test
        # authority the template prefix trusts is made once for all of them.
        self.work = Path(os.environ.get("TW_E2E_WORK", BUILD / "e2e-work"))
        self.work.mkdir(parents=True, exist_ok=True)
        self.ca = BUILD / "e2e-work" / "ca"
        self.relay = None
        self.xvfb = None
        if not os.environ.get("DISPLAY"):
            self._start_display()
        # Wine converts command-line arguments through the Unix locale: Chinese titles need UTF-8.
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")

    def _start_display(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"],
                                     pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            os.environ["DISPLAY"] = ":" + f.readline().strip()

    # ---- the shared pieces
    @classmethod
    def started(cls):
        """The suite of a module of scenarios: the template prefix prepared, the relay listening."""
        suite = cls()
        suite.prepare_prefix()
        suite.start_relay()
        return suite

    def prepare_prefix(self):
        """The template prefix every scenario copies: fonts, title bars and the test authority.
        Once prepared it is only read: shards running at once copy it while no server holds it."""
        marker = self.template / ".tw-ca-trusted"
        if not (self.ca / "server.pem").exists():
            marker.unlink(missing_ok=True)  # trusted an authority that is gone
        # Run on a prepared template too: it also puts this build's simulated PowerShell in place,
        # which a template left by an older build would otherwise keep.
        subprocess.run(["bash", "-c", f'source "{SUPPORT}/wine-env.sh" && tw_wine_setup "{BUILD}"'],
                       check=True, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ca = self.ca
        if not marker.exists():
            subprocess.run([str(SUPPORT / "relay" / "make_test_ca.sh"), str(ca)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            trust = _find(BUILD / "tests" / "relay" / "tw_trust_ca.exe")
            self.wine([str(trust), winpath(ca / "ca.der")], prefix=self.template, check=True)
            marker.touch()
        self.wineserver_kill(self.template)

    def start_relay(self):
        ca = self.ca
        ready = self.work / "relay.ready"
        ready.unlink(missing_ok=True)
        log = open(self.work / "relay.log", "w")
        self.relay = subprocess.Popen(
            [sys.executable, str(SUPPORT / "relay" / "relay_standin.py"), "--port", str(HTTP_PORT),
             "--https-port", str(HTTPS_PORT), "--cert", str(ca / "server.pem"), "--key", str(ca / "server.key"),
             "--ready-file", str(ready)], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        for _ in range(100):
            if ready.exists():
                return
            time.sleep(0.1)
        raise RuntimeError("relay stand-in did not start")

    def stop(self):
        if self.relay:
            self.relay.terminate()
            self.relay.wait(10)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(10)

    def relay_control(self, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(RELAY_HTTP + path, data=data, method="POST" if data is not None else "GET")
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    # ---- Wine
    def wine(self, args, prefix, env=None, check=False, timeout=120):
        e = dict(self.env, WINEPREFIX=str(prefix), **(env or {}))
        import tempfile
        with tempfile.TemporaryFile(dir=self.work) as out, tempfile.TemporaryFile(dir=self.work) as err:
            r = subprocess.run(["wine", *args], env=e, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=timeout)
            out.seek(0)
            err.seek(0)
            text = out.read().decode("utf-8", "replace")
            errors = err.read().decode("utf-8", "replace")
        if check and r.returncode != 0:
            raise RuntimeError(f"wine {args[0]} failed ({r.returncode}): {text}{errors}")
        return r.returncode, text if r.returncode == 0 else text + errors

    @staticmethod
    def wineserver_kill(prefix):
        # SIGTERM lets the server save the prefix's registry (the trusted authority lives there);
        # a plain -k may end it before it has.
        env = dict(os.environ, WINEPREFIX=str(prefix))
        for args in (["wineserver", "-k15"], ["wineserver", "-w"]):
            subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        # Wine's own services (services.exe, winedevice.exe, plugplay, rpcss, explorer) outlive a
        # server ended by SIGTERM; left alone, each scenario's set keeps polling and the later
        # scenarios of the suite run ever slower.
        Suite.kill_prefix_processes(prefix)

    @staticmethod
    def kill_prefix_processes(prefix):
        wanted = b"WINEPREFIX=" + os.fsencode(str(prefix))
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if wanted in (entry / "environ").read_bytes().split(b"\0"):
                    os.kill(int(entry.name), signal.SIGKILL)
            except OSError:
                pass  # gone already, or not the harness's to read


def prefix_programs(prefix):
    """The command lines of the processes of this prefix (Wine's services, the wizard, a tool it
    waits for), oldest first."""
    wanted = b"WINEPREFIX=" + os.fsencode(str(prefix))
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                start = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[19])
                cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace").strip()
                found.append((start, f"  {entry.name}: {cmdline}"))
        except (OSError, ValueError, IndexError):
            pass  # gone meanwhile
    return [line for _, line in sorted(found)] or ["  (none)"]


def _passed_so_far(test):
    """Whether a running unittest test has recorded no failure, error or failed subtest yet (its
    cleanups run inside a fresh part of the outcome, whose own flag says nothing)."""
    result = getattr(getattr(test, "_outcome", None), "result", None)
    if result is None:
        return False
    for failed, _ in [*result.failures, *result.errors]:
        if failed is test or getattr(failed, "test_case", None) is test:
            return False
    return True


class Scenario:
    """One run of the wizard in a prefix and user profile of its own."""

    def __init__(self, suite, name, user="tester", sim_state=None, extra_env=None):
        self.suite, self.name, self.user = suite, name, user
        self.prefix = suite.work / "prefixes" / name
        self.shots = BUILD / name
        self.state_dir = suite.work / "state" / name
        for d in (self.prefix, self.shots, self.state_dir):
            shutil.rmtree(d, ignore_errors=True)
        self.shots.mkdir(parents=True)
        self.state_dir.mkdir(parents=True)
        copy_prefix(suite.template, self.prefix)
        # A server that stays up for the whole scenario: one that ends with its last program is
        # still closing Wine's services when the next command (a `reg export` right after a
        # `reg query`) starts, and that start then fails. The clean-up ends it.
        subprocess.run(["wineserver", "-p"], env=dict(suite.env, WINEPREFIX=str(self.prefix)),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.home = self.prefix / "drive_c" / "users" / user
        self.win_home = "C:\\users\\" + user
        for sub in ("Desktop", "Downloads", "AppData/Roaming", "AppData/Local/Temp"):
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        shutil.copy2(suite.exe, self.home / "Downloads" / "Tarnwell.exe")
        self.sim_state_path = self.state_dir / "sim-state.json"
        self.sim_journal_path = self.state_dir / "sim-journal.jsonl"
        self.write_sim_state(sim_state or {})
        self.extra_env = extra_env or {}
        self.process = None
        self.shot_count = 0  # the Watcher's thread takes screenshots too
        self._shot_lock = threading.Lock()
        self.seen = []  # every window the robot read, in order
        self._robot = None

    # ---- the user's world
    @property
    def temp(self):
        return self.home / "AppData" / "Local" / "Temp"

    def user_env(self):
        h = self.win_home
        return {"USERPROFILE": h, "TEMP": h + "\\AppData\\Local\\Temp", "TMP": h + "\\AppData\\Local\\Temp",
                "APPDATA": h + "\\AppData\\Roaming", "LOCALAPPDATA": h + "\\AppData\\Local"}

    def sim_env(self):
        return {"TW_SIM_STATE": winpath(self.sim_state_path), "TW_SIM_JOURNAL": winpath(self.sim_journal_path)}

    def write_sim_state(self, state):
        self.sim_state_path.write_text(json.dumps(state, ensure_ascii=False, indent=1), encoding="utf-8")

    def wine_env(self):
        return {"WINEPATH": winpath(self.suite.simtools), **self.sim_env()}

    def process_env(self):
        """The environment of a Wine program started in this scenario's prefix."""
        return dict(self.suite.env, WINEPREFIX=str(self.prefix), **self.wine_env())

    # ---- running the wizard
    def start(self, wizard_args=(), program=None, wine_env=None):
        """Starts the wizard from Downloads, or `program` (a Windows path), with the user's
        environment and these arguments of its own; `wine_env` changes what Wine itself sees."""
        args = []
        for k, v in {**self.user_env(), **self.extra_env}.items():
            args += ["--env", f"{k}={v}"]
        (self.state_dir / "exit-code").unlink(missing_ok=True)
        args += ["--exit-file", winpath(self.state_dir / "exit-code"), "--",
                 program or self.win_home + "\\Downloads\\Tarnwell.exe", *wizard_args]
        # Wine's own errors (not its notes on what it leaves unimplemented) go to wine.out, the
        # one place that can say why a wizard never showed a window.
        env = dict(self.process_env(), WINEDEBUG="fixme-all", **(wine_env or {}))
        self.out = open(self.state_dir / "wine.out", "wb")
        self.process = subprocess.Popen(["wine", str(self.suite.launch), *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)

    def robot(self, *args, timeout=120):
        """One robot command: (exit status, its output, or its output and errors when it failed)."""
        if self._robot is None:
            self._robot = RobotServer(self)
        return self._robot.call(args, timeout)

    def wait(self, title, timeout_ms=60000, kind=None, contains=None):
        """Waits for a window with this title, saves a screenshot, returns what the robot read."""
        extra = (["--kind", kind] if kind else []) + (["--contains", contains] if contains else [])
        rc, text = self.robot("wait", "--title", title, *extra, "--timeout-ms", str(timeout_ms),
                              timeout=timeout_ms / 1000 + 60)
        if rc != 0:
            _, listing = self.robot("list")
            raise AssertionError(f"[{self.name}] no window titled {title!r} (robot {rc}); windows now: {listing}"
                                 + ("" if self.seen else self.why_no_window()))
        window = json.loads(text[text.index("{"):])
        self.seen.append(window)
        self.screenshot(title)
        return window

    def why_no_window(self, tail=40):
        """What a run whose first window never came leaves to read: whether the wizard still runs,
        its log with the times, the Windows programs alive in the prefix, and Wine's own output."""
        running = self.process is not None and self.process.poll() is None
        log = self.temp / "tarnwell-debug.log"
        lines = log.read_text(encoding="utf-8", errors="replace").splitlines() if log.exists() else ["(no log)"]
        if getattr(self, "out", None) and not self.out.closed:
            self.out.flush()
        wine_out = (self.state_dir / "wine.out").read_bytes().decode("utf-8", "replace").splitlines()
        return "\n".join([f"\nthe wizard {'still runs' if running else 'has ended'}; its log:", *lines[-tail:],
                          "programs in its prefix:", *prefix_programs(self.prefix),
                          f"Wine's output ({len(wine_out)} lines, the last {tail}):", *wine_out[-tail:]])

    def screenshot(self, label):
        with self._shot_lock:
            self.shot_count += 1
            number = self.shot_count
        safe = "".join(c if c.isalnum() or c in "-_" else "_" for c in label)[:40]
        path = self.shots / f"{number:02d}-{safe}.png"
        if not grab_screen(path):
            subprocess.run(["import", "-window", "root", str(path)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path

    def wait_text(self, title, text, timeout_ms=60000):
        return self.wait(title, timeout_ms=timeout_ms, contains=text)

    def click_text(self, title, text, button):
        """Clicks on the window of that title whose text contains `text`: two windows may share a
        title (a second copy's notice over the first's welcome)."""
        self.click(title, button, contains=text)

    def click(self, title, button, contains=None):
        extra = ["--contains", contains] if contains else []
        rc, text = self.robot("click", "--title", title, *extra, "--button", button)
        if rc != 0:
            raise AssertionError(f"[{self.name}] cannot click {button!r} on {title!r} (robot {rc}): {text}")

    def type_text(self, title, value):
        rc, text = self.robot("type", "--title", title, "--text", value)
        if rc != 0:
            raise AssertionError(f"[{self.name}] cannot type into {title!r} (robot {rc}): {text}")

    def close(self, title):
        rc, text = self.robot("close", "--title", title)
        if rc != 0:
            raise AssertionError(f"[{self.name}] cannot close {title!r} (robot {rc}): {text}")

    def gone(self, title, timeout_ms=30000):
        rc, _ = self.robot("gone", "--title", title, "--timeout-ms", str(timeout_ms))
        return rc == 0

    def finish(self, timeout=240):
        """Waits for the wizard to end; returns its exit status."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            _, listing = self.robot("list")
            os.killpg(self.process.pid, signal.SIGKILL)
            raise AssertionError(f"[{self.name}] wizard still running after {timeout}s; windows: {listing}")
        finally:
            self.out.close()
        code_file = self.state_dir / "exit-code"
        return int(code_file.read_text().strip()) if code_file.exists() else None

    def cleanup(self, test=None):
        """Ends the prefix's server. Given the test, removes the prefix when the test passed (the
        screenshots and the simulated tools' state stay); a failed one's is kept to look into."""
        if self._robot is not None:
            self._robot.stop()
            self._robot = None
        Suite.wineserver_kill(self.prefix)
        if test is not None and _passed_so_far(test) and not os.environ.get("TW_E2E_KEEP"):
            shutil.rmtree(self.prefix, ignore_errors=True)

    # ---- what the run left
    def log(self):
        """The diagnostic log's messages without time stamps (continuation lines joined)."""
        path = self.temp / "tarnwell-debug.log"
        if not path.exists():
            return []
        out = []
        for line in path.read_text(encoding="utf-8").split("\n")[:-1]:
            if len(line) > 15 and line[0] == "[" and line[13] == "]":
                out.append(line[15:])
            elif out:
                out[-1] += "\n" + line
        return out

    def journal(self):
        if not self.sim_journal_path.exists():
            return []
        return [json.loads(l) for l in self.sim_journal_path.read_text(encoding="utf-8").splitlines() if l.strip()]


class RobotServer:
    """The scenario's dialog robot, one process for all of its commands, driven over a pipe a line
    at a time (robot.exe serve): starting a Wine program for every command cost the machine more
    than the program under test. Its output is never read to its end, which Wine's own processes,
    inheriting the pipe, would hold off."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.err_path = scenario.state_dir / "robot-serve.err"
        self.process = None
        self.pending = b""

    def _start(self):
        s = self.scenario
        with open(self.err_path, "ab") as err:
            self.process = subprocess.Popen(["wine", str(s.suite.robot), "serve"], env=s.process_env(),
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        self.pending = b""

    def call(self, args, timeout):
        if self.process is None or self.process.poll() is not None:
            self._start()
        frame = lambda b: "x" + b.hex()
        self.process.stdin.write((" ".join(frame(str(a).encode()) for a in args) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            if self.process.poll() is not None:
                # Like a robot process of its own that crashed: its status, and what it said.
                status = self.process.returncode
                self.stop()
                return status, self.err_path.read_bytes().decode("utf-8", "replace")[-4000:]
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                raise subprocess.TimeoutExpired(["robot.exe", *args], timeout)
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if ready:
                self.pending += os.read(fd, 1 << 16)
        line, self.pending = self.pending.split(b"\n", 1)
        status, out, err = line.decode().split(" ")
        out = bytes.fromhex(out[1:]).decode("utf-8", "replace")
        err = bytes.fromhex(err[1:]).decode("utf-8", "replace")
        return int(status), out if status == "0" else out + err

    def stop(self):
        if self.process is None:
            return
        try:
            self.process.stdin.close()  # the end of its input ends it; a dead one is reaped at once
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait(10)
        self.process.stdout.close()
        self.process = None


class Watcher:
    """Records every distinct window state the robot can see while the wizard runs, so that short
    progress windows between the answered dialogs are checked too. One robot process looks every
    50 ms for the whole run and writes what changed to a file this thread follows."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.states = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._robot = None
        n = getattr(scenario, "watch_count", 0) + 1
        scenario.watch_count = n
        self._out = scenario.state_dir / f"watch-{n}.jsonl"
        self._err = scenario.state_dir / f"watch-{n}.err"
        self._until = scenario.state_dir / f"watch-{n}.stop"

    def __enter__(self):
        if not os.environ.get("TW_E2E_NO_WATCH"):
            s = self.scenario
            self._until.unlink(missing_ok=True)
            self._out.write_bytes(b"")
            with open(self._out, "wb") as out, open(self._err, "wb") as err:
                self._robot = subprocess.Popen(
                    ["wine", str(s.suite.robot), "watch", "--until", winpath(self._until), "--timeout-ms", "900000"],
                    env=s.process_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            self._thread.start()
        return self

    def __exit__(self, exc_type, *exc):
        status = 0
        if self._robot:
            self._until.touch()  # the robot looks once more, writes, and ends
            try:
                status = self._robot.wait(30)
            except subprocess.TimeoutExpired:
                self._robot.kill()
                status = "none: it did not end"
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(30)
        # A watcher that died early saw nothing after that: the windows it missed must not read
        # as windows that never came.
        if status != 0 and exc_type is None:
            err = self._err.read_bytes().decode("utf-8", "replace").splitlines()
            raise AssertionError(f"[{self.scenario.name}] the watching robot ended with status {status}:\n"
                                 + "\n".join(err[-40:]))

    def _take(self, line):
        try:
            windows = json.loads(line)
        except ValueError:
            return
        for w in windows:
            key = (w.get("title"), w.get("kind"), tuple(w.get("texts") or []))
            if key not in self.states[-3:]:
                self.states.append(key)
                if w.get("kind") == "progress":  # the answered dialogs are shot by wait()
                    self.scenario.screenshot(w.get("title", "") + "-progress")

    def _run(self):
        pending = b""
        with open(self._out, "rb") as f:
            while True:
                stopping = self._stop.is_set()  # read to the end once more after the robot ended
                chunk = f.read()
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    self._take(line.decode("utf-8", "replace"))
                if stopping:
                    return
                if not chunk:
                    self._stop.wait(0.05)

    def progress_windows(self):
        return [(t, texts) for (t, kind, texts) in self.states if kind == "progress"]
