#!/usr/bin/env python3
"""The end-to-end suite split in shards that run at once.

A scenario spends most of its time waiting (the wizard's own pauses, the stand-ins' delays): six
shards used about 0.9 of the two cores this was measured on, and took 243 s where two took 655 s.

Every scenario (a test method of a unittest class defined in a tests/e2e/test_*.py module) goes
to one shard; the shards are balanced by the seconds each scenario took when last measured
(times.json beside this file; a scenario not in it counts as DEFAULT_SECONDS). The template
prefix and the test authority are prepared once, before the split. Each shard then runs in a
network namespace of its own (so each has the relay stand-in's fixed loopback ports), with a
virtual display, a work folder and stand-in logs of its own, and runs its scenarios module by
module, each module as `python3 tests/e2e/<module>.py Class.test ...` exactly as a developer
would.

  shards.py run [--shards N] [--log-dir DIR] [--only NAME]...
                        prepare, run N shards at once (default 6), one log each
  shards.py plan [--shards N] [--only NAME]... which scenarios go where, with the expected seconds
  shards.py times [WORK]                       write the last run's measured seconds into times.json
  shards.py shard K N                          one shard (what `run` starts inside a namespace)

One scenario by hand, in a namespace of its own:
  unshare --net bash -c 'ip link set lo up && python3 tests/e2e/test_e2e.py E2E.test_04d_welcome_cancelled'
"""
import argparse
import importlib
import json
import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))

from harness import BUILD, Suite  # noqa: E402

TIMES = HERE / "times.json"
DEFAULT_SECONDS = 45
SHARDS = 6
WORK = BUILD / "e2e-work"


def discover():
    """Every scenario as (module, "Class.test"), in the modules' own order. A class imported from
    another module belongs to that module and is run there only."""
    out = []
    loader = unittest.TestLoader()
    for path in sorted(HERE.glob("test_*.py")):
        module = importlib.import_module(path.stem)
        for name in dir(module):
            cls = getattr(module, name)
            if isinstance(cls, type) and issubclass(cls, unittest.TestCase) and cls.__module__ == module.__name__:
                out += [(path.stem, f"{name}.{method}") for method in loader.getTestCaseNames(cls)]
    return out


def measured():
    return json.loads(TIMES.read_text()) if TIMES.exists() else {}


def plan(count, only=()):
    """Longest first, each to the shard with the least so far; then each shard in module order.
    `only`: names of scenarios (or parts of them) to keep, all when empty."""
    times = measured()
    wanted = [s for s in discover() if not only or any(o in f"{s[0]}.{s[1]}" for o in only)]
    seconds = {s: times.get(f"{s[0]}.{s[1]}", DEFAULT_SECONDS) for s in wanted}
    shards = [[] for _ in range(count)]
    totals = [0] * count
    for s in sorted(seconds, key=lambda s: (-seconds[s], s)):
        k = totals.index(min(totals))
        shards[k].append(s)
        totals[k] += seconds[s]
    return [sorted(shard) for shard in shards], totals


# ---- one shard (inside its namespace)
RESULT = re.compile(r"^\[ {7}OK \] (\S+) \((\d+) ms\)|^\[  FAILED  \] (\S+) \((\d+) ms\)")


def start_display(work):
    """A display of the shard's own. Its socket is only the namespace's abstract one: a socket
    file in /tmp/.X11-unix would be shared with every namespace and replace another display's.
    Its number is the shard's own process number, unique on the machine while the shard lives:
    Xvfb compiles its keymap into /var/lib/xkb/server-<number>.xkm, shared by every namespace,
    and two servers of one number starting at once remove each other's file ("XKB: Failed to
    compile keymap"), which ends one of them. Without -noreset Xvfb compiles it again each time
    its last client leaves, between every two scenarios. Xvfb's own words go to xvfb.err in the
    work folder, and into the error when it cannot start."""
    number = 1000 + os.getpid()
    r, w = os.pipe()
    with open(work / "xvfb.err", "ab") as err:
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-noreset", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-nolisten", "unix"],
                                pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    os.close(w)
    with os.fdopen(r) as f:
        said_number = f.readline().strip()
    if not said_number:
        xvfb.wait(10)
        said = (work / "xvfb.err").read_bytes().decode("utf-8", "replace").splitlines()[-20:]
        raise RuntimeError(f"Xvfb did not start (status {xvfb.returncode}):\n" + "\n".join(said))
    return xvfb, ":" + said_number


def run_shard(k, count, only):
    started = time.monotonic()
    mine = plan(count, only)[0][k - 1]
    work = WORK / f"shard-{k}"
    work.mkdir(parents=True, exist_ok=True)
    try:
        xvfb, display = start_display(work)
    except RuntimeError as first:
        # Never silent: the shard's summary counts this line as a flake, with Xvfb's reason.
        print(f"[ FLAKY    ] shard_{k}.display: {first}; started again", flush=True)
        xvfb, display = start_display(work)
    env = dict(os.environ, DISPLAY=display, TW_E2E_WORK=str(work))
    print(f"shard {k}/{count}: {len(mine)} scenarios on display {display}, work folder {work}", flush=True)
    took = {}

    def run_module(module, tests, first):
        """Runs these scenarios of one module; returns those that failed or were never reported.
        On the first run a failure is printed as FIRST-FAILED (which no summary counts), since
        the scenario is run once more and that run's result is the one that counts."""
        seen, bad = set(), []
        p = subprocess.Popen([sys.executable, str(HERE / f"{module}.py"), *tests], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace")
        for line in p.stdout:
            m = RESULT.match(line)
            if m:
                name = m.group(1) or m.group(3)
                seen.add(name)
                took[f"{module}.{name}"] = round(int(m.group(2) or m.group(4)) / 1000)
                if m.group(3):
                    bad.append(name)
                    if first:
                        line = line.replace("[  FAILED  ]", "[ FIRST-FAILED ]", 1)
            print(line, end="", flush=True)
        p.wait()
        # A module that died before reporting a scenario (a crash, a set-up that never ran the
        # tests) must not let the scenario vanish from the count.
        for t in tests:
            if t not in seen:
                bad.append(t)
                print(f"[ {'FIRST-FAILED' if first else ' FAILED '} ] {t} (0 ms): {module}.py ended with status "
                      f"{p.returncode} without reporting it", flush=True)
        return bad

    failed = False
    try:
        again = []
        for module in sorted({m for m, _ in mine}):
            again += [(module, t) for t in run_module(module, [t for m, t in mine if m == module], True)]
        # A scenario that failed is run once more, alone: one that passes then is reported as
        # flaky (its first failure stays in the log, above); one that fails again has failed.
        for module, t in again:
            print(f"[ RUN AGAIN ] {t}: failed once; run once more", flush=True)
            if run_module(module, [t], False):
                failed = True
            else:
                print(f"[ FLAKY    ] {module}.{t}: failed once, passed when run again", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    (work / "times.json").write_text(json.dumps(took, indent=1, sort_keys=True) + "\n")
    print(f"shard {k}/{count}: {len(mine)} scenarios in {time.monotonic() - started:.0f} s", flush=True)
    return 1 if failed else 0


# ---- the whole suite
def prepare():
    suite = Suite()
    try:
        suite.prepare_prefix()
    finally:
        suite.stop()


def run_all(count, log_dir, only):
    """A failure that no scenario reported (the preparation, a shard that died) still gets a
    FAILED line in a log, so that the summary over the logs counts it."""
    started = time.monotonic()
    log_dir.mkdir(parents=True, exist_ok=True)
    try:
        prepare()
    except Exception as e:
        (log_dir / "e2e-prepare.log").write_text(f"[  FAILED  ] preparing_the_template_prefix (0 ms): {e!r}\n")
        raise
    print(f"prepared the template prefix in {time.monotonic() - started:.0f} s", flush=True)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}  # each shard starts its own
    running = []
    for k in range(1, count + 1):
        log = open(log_dir / f"e2e-{k}.log", "w")
        script = (f'ip link set lo up && exec "{sys.executable}" "{__file__}" shard {k} {count} '
                  + " ".join(f"--only '{o}'" for o in only))
        running.append((k, log, subprocess.Popen(["unshare", "--net", "bash", "-c", script], env=env,
                                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)))
    status = 0
    for k, log, p in running:
        status |= p.wait() != 0
        log.close()
        path = log_dir / f"e2e-{k}.log"
        if p.returncode != 0 and not re.search(r"(?m)^\[  FAILED  \]", path.read_text(errors="replace")):
            with open(path, "a") as f:
                f.write(f"[  FAILED  ] shard_{k} (0 ms): ended with status {p.returncode}\n")
        print(f"shard {k} ended with status {p.returncode} after {time.monotonic() - started:.0f} s", flush=True)
    return status


def update_times(work=WORK):
    times = measured()
    for f in sorted(Path(work).glob("shard-*/times.json")):
        times.update(json.loads(f.read_text()))
    TIMES.write_text(json.dumps(times, indent=1, sort_keys=True) + "\n")
    print(f"{TIMES}: {len(times)} scenarios")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--shards", type=int, default=SHARDS)
    r.add_argument("--log-dir", type=Path, default=Path("build/results"))
    pl = sub.add_parser("plan")
    pl.add_argument("--shards", type=int, default=SHARDS)
    t = sub.add_parser("times")
    t.add_argument("work", nargs="?", default=WORK, help="the run's work folder (default: this checkout's)")
    s = sub.add_parser("shard")
    s.add_argument("k", type=int)
    s.add_argument("count", type=int)
    for p in (r, pl, s):
        p.add_argument("--only", action="append", default=[], help="run only scenarios whose name holds this")
    args = ap.parse_args()
    if args.command == "run":
        return run_all(args.shards, args.log_dir, args.only)
    if args.command == "plan":
        shards, totals = plan(args.shards, args.only)
        for k, (shard, total) in enumerate(zip(shards, totals), 1):
            print(f"shard {k}: {len(shard)} scenarios, about {total} s")
            for module, test in shard:
                print(f"  {module}.{test}")
        return 0
    if args.command == "times":
        update_times(args.work)
        return 0
    return run_shard(args.k, args.count, args.only)


if __name__ == "__main__":
    sys.exit(main())
