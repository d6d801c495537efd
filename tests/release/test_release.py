#!/usr/bin/env python3
"""The release file as an operator ships it: signed by scripts/build, and rebuilt byte for byte.

The suite's own Windows tree (build/windows) is one build of the checkout. This test copies the
checkout to a folder elsewhere and builds it again from scratch with scripts/build, minutes later,
signing it with a certificate of a throw-away authority made here with openssl. That build uses
the compiler cache the suite's tree filled: the cache's key is the preprocessed source and the
command line with each folder's own paths made relative, so whatever differs between the two
trees' inputs is compiled afresh and compared, and the links, the generated sources and the
signing run anew. What the cache would carry over unseen, a folder's path inside an object, is
looked for in both executables. Then: the two unsigned executables are the same bytes; the signature verifies
against that authority and the signed file still passes the resource checks and runs under Wine;
the clean-up program inside it is signed too; a rebuild carrying the published clean-up program's
signature, with the published signature attached, gives back the signed file exactly (how anyone
checks a published file); and every bad signing setting stops the build with its message and
leaves dist/ without an executable.

Beside the executable, scripts/build writes the papers an auditor asks for: the bills of materials
(SPDX 2.3, CycloneDX 1.6), the third-party notices and SHA256SUMS. They are checked against the
official JSON schemas kept in tests/release/schemas, against the linker's own map files and the
Debian package database, and for the same bytes from an unsigned build of the copy elsewhere and
one of this checkout's tree.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "resources"))
sys.path.insert(0, str(HERE))
import gtest_style  # noqa: E402
import hardening  # noqa: E402
from pe_file import PeFile  # noqa: E402

SUITE_EXE = ROOT / "build" / "windows" / "src" / "Tarnwell.exe"
SUITE_CLEANUP = ROOT / "build" / "windows" / "src" / "cleanup" / "CodexShortcutCleanup.exe"
E2E_BUILD = ROOT / "build" / "e2e"
PASSWORD = "Pfx pass 7f3e"  # a space, so that a password split on the command line would show
W = None  # the work folder shared by the cases


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw)


def openssl(*args):
    r = run(["openssl", *args])
    if r.returncode != 0:
        raise RuntimeError(f"openssl {args[0]}: {r.stdout}")


def make_authority(d):
    """A root, a code-signing certificate, a web-server-only certificate and an unrelated root."""
    for name in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem",
                "-days", "2", "-subj", f"/CN=Tarnwell throw-away {name}", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    (d / "password").write_text(PASSWORD + "\n")
    (d / "wrong-password").write_text("not the password\n")
    usages = {"codesign": "extendedKeyUsage=codeSigning", "webserver": "extendedKeyUsage=serverAuth"}
    for name, eku in usages.items():
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr",
                "-subj", f"/CN=Tarnwell throw-away publisher {name}")
        (d / f"{name}.ext").write_text(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n{eku}\n")
        openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
                "-set_serial", "0x%x" % (len(name) * 7919), "-out", f"{d}/{name}.pem", "-days", "2",
                "-extfile", f"{d}/{name}.ext")
        openssl("pkcs12", "-export", "-inkey", f"{d}/{name}.key", "-in", f"{d}/{name}.pem", "-certfile", f"{d}/ca.pem",
                "-out", f"{d}/{name}.pfx", "-passout", f"file:{d}/password")


def copy_checkout(dest):
    """The checkout as it is (committed or not), without build trees: what a clean clone holds."""
    r = run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
    if r.returncode != 0:
        raise RuntimeError("git ls-files: " + r.stdout)
    for rel in filter(None, r.stdout.split("\0")):
        src = ROOT / rel
        if not src.is_file():  # deleted in the working tree
            continue
        (dest / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, dest / rel)


def suite_epoch():
    """The commit time the suite's tree linked with, so that both builds claim the same commit."""
    cache = (ROOT / "build" / "windows" / "CMakeCache.txt").read_text()
    m = re.search(r"^TW_SOURCE_DATE_EPOCH:INTERNAL=(\d+)$", cache, re.M)
    if not m:
        raise RuntimeError("build/windows was configured without a commit time")
    return m.group(1)


def suite_commit():
    """The commit both builds name in their bills of materials (the copy elsewhere has no .git)."""
    r = run(["git", "-C", str(ROOT), "rev-parse", "HEAD"])
    if r.returncode != 0:
        raise RuntimeError("git rev-parse: " + r.stdout)
    return r.stdout.strip()


def pe_timestamp(path):
    data = Path(path).read_bytes()
    return struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 8)[0]


class Work:
    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="tw-release-"))
        self.keys = self.dir / "keys"
        self.keys.mkdir()
        self.checkout = self.dir / "elsewhere" / "tarnwell"
        self.checkout.mkdir(parents=True)
        self.epoch = suite_epoch()
        self.dist = self.checkout / "dist" / "Tarnwell.exe"
        self.unsigned = self.checkout / "build" / "windows" / "src" / "Tarnwell.exe"

    def env(self, **signing):
        e = {k: v for k, v in os.environ.items() if not k.startswith("TARNWELL_")}
        e.update(SOURCE_DATE_EPOCH=self.epoch, TARNWELL_SOURCE_COMMIT=suite_commit())
        if shutil.which("ccache"):  # the cache scripts/test fills, its paths relative to this copy
            e.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                     CCACHE_DIR=os.environ.get("CCACHE_DIR", str(ROOT / "build" / "ccache")),
                     CCACHE_BASEDIR=str(self.checkout))
        e.update({k: str(v) for k, v in signing.items()})
        return e

    def signing(self, pfx="codesign", password="password", **more):
        s = {"TARNWELL_SIGN_PFX": self.keys / f"{pfx}.pfx", "TARNWELL_SIGN_PASSWORD_FILE": self.keys / password,
             "TARNWELL_SIGN_CAFILE": self.keys / "ca.pem"}
        s.update(more)
        return s

    def build(self, **signing):
        return run([str(self.checkout / "scripts" / "build")], cwd=self.checkout, env=self.env(**signing), timeout=1800)


def setUpModule():
    global W
    if not SUITE_EXE.exists():
        raise RuntimeError(f"{SUITE_EXE} is missing: the suite builds it before this test")
    W = Work()
    make_authority(W.keys)
    copy_checkout(W.checkout)
    t0 = time.monotonic()
    W.first = W.build(**W.signing())
    W.build_seconds = time.monotonic() - t0
    print(f"clean signed build in {W.checkout}: {W.build_seconds:.0f} s, exit {W.first.returncode}", flush=True)
    if W.first.returncode != 0:
        raise RuntimeError("scripts/build with a code-signing certificate failed:\n" + W.first.stdout)
    W.signed = W.dir / "signed.exe"
    shutil.copy2(W.dist, W.signed)


def tearDownModule():
    if W and not os.environ.get("TW_KEEP_RELEASE_TEST"):
        shutil.rmtree(W.dir, ignore_errors=True)


class SignedRelease(unittest.TestCase):
    def verify(self, path, ca):
        r = run(["osslsigncode", "verify", "-in", str(path), "-CAfile", str(ca)])
        return r.returncode == 0 and r.stdout.rstrip().endswith("\nSucceeded"), r.stdout

    def test_signature_verifies_with_the_authority_and_no_other(self):
        ok, out = self.verify(W.signed, W.keys / "ca.pem")
        self.assertTrue(ok, out)
        self.assertIn("Message digest algorithm  : SHA256", out)
        self.assertIn("Text description: Tarnwell", out)
        self.assertIn("Subject: /CN=Tarnwell throw-away publisher codesign", out)
        ok, out = self.verify(W.signed, W.keys / "other-ca.pem")
        self.assertFalse(ok, "a signature that verifies against any authority proves nothing:\n" + out)

    def test_carried_cleanup_program_is_signed_too_and_is_the_rebuilds_plus_its_signature(self):
        inner = W.dir / "inner-cleanup.exe"
        found = [data for (kind, name, _), data in PeFile(W.signed).resources() if kind == 10 and name == 101]
        self.assertEqual(len(found), 1)
        inner.write_bytes(found[0])
        ok, out = self.verify(inner, W.keys / "ca.pem")
        self.assertTrue(ok, out)
        self.assertIn("Subject: /CN=Tarnwell throw-away publisher codesign", out)
        ok, out = self.verify(inner, W.keys / "other-ca.pem")
        self.assertFalse(ok, out)
        # The suite's own clean-up program with that signature laid on is the carried one.
        sig, check = W.dir / "inner.sig", W.dir / "inner-check.exe"
        for args in (["extract-signature", "-in", str(inner), "-out", str(sig)],
                     ["attach-signature", "-sigin", str(sig), "-CAfile", str(W.keys / "ca.pem"), "-in",
                      str(SUITE_CLEANUP), "-out", str(check)]):
            check.unlink(missing_ok=True)
            r = run(["osslsigncode", *args])
            self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(sha256(check), sha256(inner))
        # The unsigned wizard of every build carries the unsigned program.
        self.assertIn(SUITE_CLEANUP.read_bytes(), SUITE_EXE.read_bytes())

    def test_signed_wizard_and_the_program_it_carries_keep_the_security_flags(self):
        carried = [data for (kind, name, _), data in PeFile(W.signed).resources() if kind == 10 and name == 101]
        self.assertEqual(len(carried), 1)
        for name, data in (("Tarnwell.exe", W.signed.read_bytes()), ("CodexShortcutCleanup.exe", carried[0])):
            with self.subTest(name):
                self.assertEqual(hardening.faults(data), [])

    def test_build_prints_the_hashes_of_what_it_wrote(self):
        out = W.first.stdout
        self.assertIn(f"SHA-256 {sha256(W.signed)}  dist/Tarnwell.exe", out)
        self.assertIn(f"SHA-256 {sha256(W.unsigned)}  unsigned", out)
        self.assertNotEqual(sha256(W.signed), sha256(W.unsigned))

    def test_signed_file_passes_the_resource_and_import_checks(self):
        r = run([sys.executable, str(ROOT / "tests" / "resources" / "check_pe.py"), "--icon",
                 str(ROOT / "assets" / "icon" / "app.ico"), "--cleanup", "signed", str(W.signed)], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        ran = len(re.findall(r"(?m)^\[ RUN      \]", r.stdout))
        self.assertGreaterEqual(ran, 5, r.stdout)
        self.assertEqual(len(re.findall(r"(?m)^\[       OK \]", r.stdout)), ran, r.stdout)

    def test_signed_wizard_runs_under_wine(self):
        # The e2e tree's helpers (robot, launcher, simulated tools, prepared prefix) with the signed
        # release in place of the e2e build's executable; the second-instance notice needs no relay.
        for part in ("tests/support/robot/robot.exe", "tests/support/launcher/launch.exe", "simtools/bin"):
            self.assertTrue((E2E_BUILD / part).exists(), f"build/e2e/{part} is missing: the suite builds it first")
        fake = W.dir / "e2e"
        (fake / "src").mkdir(parents=True, exist_ok=True)
        for part in ("tests", "simtools", "wineprefix", "e2e-work"):
            (E2E_BUILD / part).mkdir(exist_ok=True)
            if not (fake / part).exists():
                (fake / part).symlink_to(E2E_BUILD / part)
        shutil.copy2(W.signed, fake / "src" / "Tarnwell.exe")
        env = dict(os.environ, TW_E2E_BUILD=str(fake), TW_E2E_NO_WATCH="1")
        # The relay stand-in's fixed ports are shared machine-wide.
        r = run(["flock", "/tmp/tw-ports.lock", sys.executable, str(ROOT / "tests" / "e2e" / "test_e2e.py"),
                 "E2E.test_04a_second_instance"], env=env, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout[-4000:])
        self.assertRegex(r.stdout, r"(?m)^\[       OK \] E2E\.test_04a_second_instance")


class Reproducible(unittest.TestCase):
    def test_two_clean_builds_in_two_folders_are_the_same_bytes(self):
        self.assertNotEqual(W.checkout.resolve(), ROOT.resolve())
        self.assertEqual(sha256(W.unsigned), sha256(SUITE_EXE),
                         f"{W.unsigned} and {SUITE_EXE} differ: compare them with cmp -l / objdump -x")

    def test_neither_folder_is_named_inside(self):
        # A path inside an object would be the same bytes in both builds when the compiler cache
        # handed the first build's object to the second.
        for exe in (W.unsigned, SUITE_EXE):
            data = exe.read_bytes()
            for folder in (ROOT.resolve(), W.checkout.resolve()):
                for form in (str(folder).encode(), str(folder).encode("utf-16-le")):
                    self.assertNotIn(form, data, f"{folder} is named inside {exe}")

    def test_time_stamp_is_the_commit_time_not_the_build_time(self):
        self.assertEqual(pe_timestamp(W.unsigned), int(W.epoch))
        self.assertEqual(pe_timestamp(SUITE_EXE), int(W.epoch))

    def test_release_is_stripped(self):
        names = [s[0] for s in PeFile(W.unsigned).sections]
        self.assertFalse([n for n in names if n.startswith((".debug", "/"))], f"debug sections left: {names}")

    def test_everything_but_the_template_weighs_at_most_1_2_MB(self):
        # The C++ library's file-system, stream and locale code alone would take it past that.
        template = ROOT / "build" / "windows" / "src" / "template" / "template.zip"
        rest = W.unsigned.stat().st_size - template.stat().st_size
        print(f"release without the template: {rest:,} bytes")
        self.assertLessEqual(rest, 1_200_000)

    def test_published_signatures_attached_to_a_rebuild_give_the_published_file(self):
        # How anyone checks a published wizard: a rebuild that carries the published clean-up
        # program's signature (scripts/build with TARNWELL_PUBLISHED), plus the wizard's own.
        r = W.build(TARNWELL_PUBLISHED=W.signed, TARNWELL_SIGN_CAFILE=W.keys / "ca.pem")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("attach that file's signature to compare", r.stdout)
        sig, check = W.dir / "published.sig", W.dir / "check.exe"
        for args in (["extract-signature", "-in", str(W.signed), "-out", str(sig)],
                     ["attach-signature", "-sigin", str(sig), "-CAfile", str(W.keys / "ca.pem"), "-in", str(W.dist),
                      "-out", str(check)]):
            check.unlink(missing_ok=True)
            r = run(["osslsigncode", *args])
            self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(sha256(check), sha256(W.signed))
        # The tree went back to the build every checkout gives.
        self.assertEqual(sha256(W.unsigned), sha256(SUITE_EXE))

    def test_a_wizard_carrying_another_clean_up_program_is_refused(self):
        other = W.dir / "other.exe"
        data = bytearray(W.signed.read_bytes())
        at = data.find(SUITE_CLEANUP.read_bytes()[:4096][-64:])  # somewhere inside the carried program
        self.assertGreater(at, 0)
        data[at] ^= 0xFF
        other.write_bytes(bytes(data))
        r = W.build(TARNWELL_PUBLISHED=other, TARNWELL_SIGN_CAFILE=W.keys / "ca.pem")
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("is not this commit's clean-up program plus its signature", r.stdout)
        self.assertFalse(W.dist.exists())


SCHEMAS = HERE / "schemas"
AUDIT_FILES = ["SHA256SUMS", "THIRD-PARTY-NOTICES.txt", "Tarnwell.exe", "Tarnwell.exe.cdx.json", "Tarnwell.exe.spdx.json"]


def schema_validator(name):
    """A validator for one of the official schemas kept here; every $ref resolves to a file beside
    it (CycloneDX's refer to spdx.schema.json and jsf-0.82.schema.json), never to the network."""
    import jsonschema
    store = {}
    for f in SCHEMAS.glob("*.json"):
        doc = json.loads(f.read_text())
        store[doc["$id"]] = doc
        store[f.name] = doc
    schema = json.loads((SCHEMAS / name).read_text())
    cls = jsonschema.validators.validator_for(schema)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # RefResolver: still the one Debian's version has
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    return cls(schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)


def schema_errors(validator, doc):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [f"{'/'.join(map(str, e.absolute_path))}: {e.message[:300]}" for e in validator.iter_errors(doc)]


def linked_system_files(map_path):
    """Archives whose members the link pulled in, and start-up objects it loaded, outside the
    build tree: read from the linker's map file."""
    text = Path(map_path).read_text(errors="replace")
    head, _, rest = text.partition("\nDiscarded input sections")
    found = {m for m in re.findall(r"(?m)^(/[^\s(]+)\([^)\s]+\)\s*$", head)}
    found |= set(re.findall(r"(?m)^LOAD (/\S+\.o)$", rest))
    return {os.path.normpath(p) for p in found}


def debian_package(path):
    for candidate in (os.path.normpath(path), os.path.realpath(path)):
        r = run(["dpkg-query", "-S", candidate])
        if r.returncode == 0:
            return r.stdout.split(":")[0].split(",")[0].strip()
    raise AssertionError(f"no Debian package installed {path}")


class AuditPapers(unittest.TestCase):
    """The papers beside the executable, from an unsigned build of the copy elsewhere and one of
    this checkout (whose tree the suite built), so that the clean build is the only slow one."""

    @classmethod
    def setUpClass(cls):
        r = W.build()
        if r.returncode != 0:
            raise RuntimeError("unsigned scripts/build elsewhere failed:\n" + r.stdout)
        cls.dist = W.dir / "dist-elsewhere"
        shutil.rmtree(cls.dist, ignore_errors=True)
        shutil.copytree(W.checkout / "dist", cls.dist)
        # The commit time the suite's tree was built with, even if a commit came meanwhile.
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWELL_")}
        env["SOURCE_DATE_EPOCH"] = W.epoch
        here = run([str(ROOT / "scripts" / "build")], cwd=ROOT, env=env, timeout=1800)
        if here.returncode != 0:
            raise RuntimeError("scripts/build in this checkout failed:\n" + here.stdout)
        cls.dist_here = W.dir / "dist-here"
        shutil.rmtree(cls.dist_here, ignore_errors=True)
        shutil.copytree(ROOT / "dist", cls.dist_here)
        cls.spdx = json.loads((cls.dist / "Tarnwell.exe.spdx.json").read_text())
        cls.cdx = json.loads((cls.dist / "Tarnwell.exe.cdx.json").read_text())

    def test_both_documents_are_valid_by_the_official_schemas(self):
        for name, schema, doc in (("SPDX 2.3", "spdx-2.3.schema.json", self.spdx),
                                  ("CycloneDX 1.6", "bom-1.6.schema.json", self.cdx)):
            with self.subTest(name):
                v = schema_validator(schema)
                self.assertEqual(schema_errors(v, doc), [])
                # The validator reads what it is given, local references included: an SPDX checksum
                # algorithm spelled the CycloneDX way, or a CycloneDX licence id that is not on the
                # SPDX list (checked through spdx.schema.json), is refused.
                broken = json.loads(json.dumps(doc))
                if "packages" in broken:
                    broken["packages"][0]["checksums"][0]["algorithm"] = "SHA-256"
                else:
                    broken["components"][0]["licenses"] = [{"license": {"id": "Not-An-SPDX-Id"}}]
                self.assertNotEqual(schema_errors(v, broken), [], f"{name}: a broken document passed")
        # CycloneDX's licence identifiers come from the SPDX list in spdx.schema.json; expressions
        # are free text there, so each identifier in them is checked against that list here.
        known = set(json.loads((SCHEMAS / "spdx.schema.json").read_text())["enum"])
        for c in self.cdx["components"]:
            for lic in c["licenses"]:
                for word in re.findall(r"[A-Za-z0-9.+-]+", lic["expression"]):
                    if word not in ("AND", "OR", "WITH") and not word.startswith("LicenseRef-"):
                        self.assertIn(word, known, f"{c['name']}: {word} is not on the SPDX licence list")

    def test_every_static_archive_the_link_used_has_a_component(self):
        tree = ROOT / "build" / "windows" / "src"
        spdx_pkgs = {p["name"]: p for p in self.spdx["packages"]}
        static = {(r["spdxElementId"], r["relatedSpdxElement"]) for r in self.spdx["relationships"]
                  if r["relationshipType"] == "STATIC_LINK"}
        by_name = {c["name"]: c for c in self.cdx["components"]}
        deps = {d["ref"]: set(d["dependsOn"]) for d in self.cdx["dependencies"]}
        missing = []
        for exe, spdx_id, ref, map_file in (
                ("Tarnwell", "SPDXRef-Package-Tarnwell", "wizard", tree / "Tarnwell.map"),
                ("CodexShortcutCleanup", "SPDXRef-Package-CodexShortcutCleanup", "cleanup",
                 tree / "cleanup" / "TarnwellCleanup.map")):
            files = linked_system_files(map_file)
            self.assertTrue(files, f"{map_file} names no archive")
            for f in sorted(files):
                pkg = debian_package(f)
                version = run(["dpkg-query", "-W", "-f", "${Version}", pkg]).stdout
                p, c = spdx_pkgs.get(pkg), by_name.get(pkg)
                if not p or p["versionInfo"] != version or (spdx_id, p["SPDXID"]) not in static:
                    missing.append(f"SPDX: {exe} STATIC_LINK {pkg} {version} (for {f})")
                where = [o["location"] for o in (c or {}).get("evidence", {}).get("occurrences", [])]
                if not c or c["version"] != version or f not in where or c["bom-ref"] not in deps[ref]:
                    missing.append(f"CycloneDX: {pkg} {version} with {f}, a dependency of {ref}")
                elif not c["purl"].startswith(f"pkg:deb/debian/{pkg.replace('+', '%2B')}@"):
                    missing.append(f"CycloneDX: purl of {pkg}: {c['purl']}")
        self.assertEqual(missing, [])
        # toml++ is only headers: it is there all the same, from the compiler's dependency files.
        self.assertEqual(by_name["libtomlplusplus-dev"]["licenses"], [{"expression": "MIT"}])

    def test_documents_name_both_executables_by_their_hash_and_the_commit(self):
        wizard = self.dist / "Tarnwell.exe"
        carried = [d for (kind, name, _), d in PeFile(wizard).resources() if kind == 10 and name == 101]
        self.assertEqual(len(carried), 1)
        hashes = {p["SPDXID"]: p["checksums"][0]["checksumValue"] for p in self.spdx["packages"] if "checksums" in p}
        self.assertEqual(hashes, {"SPDXRef-Package-Tarnwell": sha256(wizard),
                                  "SPDXRef-Package-CodexShortcutCleanup": hashlib.sha256(carried[0]).hexdigest()})
        contains = [(r["spdxElementId"], r["relatedSpdxElement"]) for r in self.spdx["relationships"]
                    if r["relationshipType"] == "CONTAINS"]
        self.assertEqual(contains, [("SPDXRef-Package-Tarnwell", "SPDXRef-Package-CodexShortcutCleanup")])
        meta = self.cdx["metadata"]["component"]
        self.assertEqual(meta["hashes"][0]["content"], sha256(wizard))
        self.assertEqual(meta["components"][0]["hashes"][0]["content"], hashlib.sha256(carried[0]).hexdigest())
        self.assertIn({"name": "tarnwell:commit", "value": suite_commit()}, meta["properties"])
        # Times from the commit, not the clock; one name for the same commit and executable.
        when = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(W.epoch)))
        self.assertEqual((self.spdx["creationInfo"]["created"], self.cdx["metadata"]["timestamp"]), (when, when))
        self.assertTrue(self.spdx["documentNamespace"].endswith(self.cdx["serialNumber"].removeprefix("urn:uuid:")))

    def test_two_builds_give_the_same_bytes_for_every_file_in_dist(self):
        names = sorted(p.name for p in self.dist.iterdir())
        self.assertEqual(names, AUDIT_FILES)
        self.assertEqual(sorted(p.name for p in self.dist_here.iterdir()), names)
        differ = [n for n in names if (self.dist / n).read_bytes() != (self.dist_here / n).read_bytes()]
        self.assertEqual(differ, [], f"compare {self.dist} and {self.dist_here}")

    def test_sha256sums_checks_every_other_file(self):
        r = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=self.dist)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(sorted(re.findall(r"(?m)^(\S+): OK$", r.stdout)), [n for n in AUDIT_FILES if n != "SHA256SUMS"])
        tampered = W.dir / "dist-tampered"
        shutil.rmtree(tampered, ignore_errors=True)
        shutil.copytree(self.dist, tampered)
        with open(tampered / "THIRD-PARTY-NOTICES.txt", "a") as f:
            f.write("\n")
        self.assertNotEqual(run(["sha256sum", "-c", "SHA256SUMS"], cwd=tampered).returncode, 0)

    def test_notices_hold_each_licences_required_text_and_travel_inside_the_wizard(self):
        raw = (self.dist / "THIRD-PARTY-NOTICES.txt").read_bytes()
        text = " ".join(raw.decode("utf-8").split())
        required = [
            ("toml++ (MIT)", ["Copyright: 2020-2022 Mark Gillard",
                              "The above copyright notice and this permission notice shall be included in all "
                              "copies or substantial portions of the Software."]),
            ("zlib", ["Copyright: 1995-2022 Jean-loup Gailly and Mark Adler",
                      "3. This notice may not be removed or altered from any source distribution."]),
            ("mingw-w64 runtime (ZPL 2.1)", ["Copyright: 2009-2016 the mingw-w64 project",
                                             "2. Redistributions in binary form must reproduce the accompanying "
                                             "copyright notice, this list of conditions, and the following disclaimer"]),
            ("winpthreads (MIT)", ["Files: mingw-w64-libraries/winpthreads/*", "Permission is hereby granted, free of charge"]),
            ("libstdc++ and libgcc (GPL-3.0 with the GCC runtime exception)",
             ["GCC RUNTIME LIBRARY EXCEPTION", "Version 3.1, 31 March 2009",
              "Licence: GPL-3.0-or-later WITH GCC-exception-3.1"]),
        ]
        absent = [f"{who}: {phrase!r}" for who, phrases in required for phrase in phrases if phrase not in text]
        self.assertEqual(absent, [])
        # Users download only the executable: the same bytes are inside it for /licenses.
        self.assertIn(raw, (self.dist / "Tarnwell.exe").read_bytes())


class BadSigningSettings(unittest.TestCase):
    """Each stops the build with a message naming the fault; dist/ is left without an executable."""

    def faults(self, name, signing, message):
        """What is wrong with the build's handling of one bad setting (empty when nothing)."""
        r = W.build(**signing)
        found = []
        if r.returncode == 0:
            found.append("the build went on")
        if message not in r.stdout:
            found.append(f"no message {message!r}")
        left = [p.name for p in (W.checkout / "dist").iterdir()]
        if left:
            found.append(f"dist/ holds {left}")
        if (W.checkout / "build" / "release" / "Tarnwell.exe").exists():
            found.append("a signed copy is left in build/release")
        if PASSWORD in r.stdout:
            found.append("the password shows in the output")
        return [f"{name}: {', '.join(found)}\n{r.stdout[-1500:]}"] if found else []

    def test_each_fault_stops_with_its_message(self):
        k = W.keys
        cases = [
            ("wrong password", W.signing(password="wrong-password"),
             f"cannot open {k}/codesign.pfx: wrong password in {k}/wrong-password"),
            ("certificate without code-signing usage", W.signing(pfx="webserver"),
             "is not for code signing: it lacks the Code Signing extended key usage"),
            ("missing certificate file", W.signing(pfx="absent"), f"TARNWELL_SIGN_PFX = {k}/absent.pfx: no such readable file"),
            ("missing password file", W.signing(password="absent"),
             f"TARNWELL_SIGN_PASSWORD_FILE = {k}/absent: no such readable file"),
            ("certificate without a password file", {"TARNWELL_SIGN_PFX": k / "codesign.pfx"},
             "TARNWELL_SIGN_PASSWORD_FILE is not"),
        ]
        failures = []
        for name, signing, message in cases:
            shutil.copy2(W.signed, W.dist)  # an earlier good build's file
            failures += self.faults(name, signing, message)
        self.assertEqual(failures, [], "\n".join(failures))

    def test_faults_found_only_while_signing_leave_no_half_signed_file(self):
        # Nothing listens on port 9 of the loopback: the time-stamp request fails after signing began.
        cases = [
            ("unreachable time-stamp server", W.signing(TARNWELL_TIMESTAMP_URL="http://127.0.0.1:9/"), "signing failed"),
            ("signature that does not verify", W.signing(TARNWELL_SIGN_CAFILE=W.keys / "other-ca.pem"),
             "the new signature does not verify"),
        ]
        failures = []
        for name, signing, message in cases:
            failures += self.faults(name, signing, message)
        self.assertEqual(failures, [], "\n".join(failures))

    def test_without_settings_the_build_says_unsigned_in_one_line(self):
        r = W.build()
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(len(re.findall(r"(?m)^.*unsigned.*$", r.stdout)), 1, r.stdout)
        self.assertIn("dist/Tarnwell.exe", r.stdout)
        self.assertEqual(sha256(W.dist), sha256(SUITE_EXE))


if __name__ == "__main__":
    gtest_style.main()
