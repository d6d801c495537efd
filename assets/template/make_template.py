#!/usr/bin/env python3
"""Builds the stand-in Chinese-interface template: a ZIP of the shape of the Codex app's
browser-style user-data directory, byte-identical on every run.

    make_template.py OUT.zip          write the stand-in archive
    make_template.py --check IN.zip   check that a supplied snapshot is usable by the wizard

The real snapshot is data a relay operator supplies; this one only has to look and behave
like it (names, counts, sizes, a realistic mix of compressible and incompressible bytes).
Every byte comes from a generator seeded by the entry's name, and every entry carries the
same fixed timestamp and mode, so the archive does not depend on time or on the machine.
"""
import hashlib
import io
import json
import random
import struct
import sys
import zipfile

TOTAL_BYTES = 16_558_889
ENTRY_COUNT = 197
DEFAULT_COUNT = 190
EMPTY_COUNT = 77
LEVELDB_BYTES = 9_125_215
LARGEST = 4_202_496
LEVELDB_DIR = "Default/Local Storage/leveldb/"
MIN_LEVELDB_BYTES = 4 * 1024 * 1024
FIXED_TIME = (2025, 7, 15, 10, 12, 0)


def rng_for(name):
    return random.Random(hashlib.sha256(name.encode("utf-8")).digest())


def fit(data, size, rng):
    """Cuts or pads (with more of the same kind of text) to exactly size bytes."""
    if len(data) >= size:
        return data[:size]
    out = bytearray(data)
    while len(out) < size:
        out += data[: size - len(out)] if data else bytes(size - len(out))
        if not data:
            break
    return bytes(out[:size])


# Chinese interface strings the app keeps in its local storage once set to Chinese.
ZH_WORDS = ["新建对话", "搜索对话", "设置", "语言", "简体中文", "代码", "项目", "任务", "运行中", "已完成",
            "打开文件夹", "提交更改", "审阅", "终端", "助手", "模型", "推理强度", "自动", "高", "中", "低"]
KEYS = ["codex.locale", "codex.ui.language", "codex.sidebar.width", "codex.thread.", "codex.workspace.",
        "statsig.cached.evaluations.", "codex.onboarding.completed", "codex.theme", "codex.recent.projects",
        "i18nextLng", "codex.composer.draft.", "codex.settings.model"]


def storage_value(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return json.dumps({"locale": "zh-CN", "language": "简体中文", "updatedAt": 1752574320000 + rng.randrange(10**7)},
                          ensure_ascii=False)
    if kind == 1:
        return json.dumps({"id": "%032x" % rng.getrandbits(128), "title": rng.choice(ZH_WORDS) + rng.choice(ZH_WORDS),
                           "messages": [{"role": rng.choice(["user", "assistant"]), "text": "".join(
                               rng.choice(ZH_WORDS) for _ in range(rng.randrange(3, 30)))} for _ in range(rng.randrange(1, 6))]},
                          ensure_ascii=False)
    if kind == 2:
        return json.dumps({"value": rng.choice([True, False]), "rule_id": "%016x" % rng.getrandbits(64),
                           "group": "rule_%d" % rng.randrange(400), "secondary_exposures": []})
    return "%x" % rng.getrandbits(rng.randrange(64, 512))


def leveldb_log(name, size):
    """Write-ahead log: 32 KiB blocks of records (crc, length, type) holding key/value puts."""
    rng = rng_for(name)
    out = bytearray()
    seq = 1
    while len(out) < size:
        key = rng.choice(KEYS) + ("%d" % rng.randrange(5000) if rng.random() < 0.7 else "")
        value = storage_value(rng)
        body = (struct.pack("<QI", seq, 1) + b"\x01" + bytes([len(key) & 0x7F]) + b"_https://chatgpt.com\x00\x01" +
                key.encode() + b"\x01" + value.encode("utf-16-le"))
        if rng.random() < 0.08:  # some values are binary
            body += rng.randbytes(rng.randrange(64, 600))
        seq += 1
        out += struct.pack("<IHB", rng.getrandbits(32), len(body) & 0xFFFF, 1) + body
    return bytes(out[:size])


def leveldb_table(name, size):
    """Sorted table: snappy-compressed blocks (near random) with readable keys and a footer."""
    rng = rng_for(name)
    out = bytearray()
    while len(out) < size - 48:
        out += rng.randbytes(rng.randrange(1024, 2048))
        out += ("_https://chatgpt.com\x00\x01" + rng.choice(KEYS) + "%d" % rng.randrange(5000)).encode() * rng.randrange(1, 12)
        out += "".join(storage_value(rng) for _ in range(4)).encode()
    out = out[: max(0, size - 48)]
    out += bytes(40) + bytes.fromhex("57fb808b247547db")  # table magic number
    return bytes(out[:size])


def sqlite_db(name, size):
    """SQLite file: 4 KiB pages, a few rows of text in mostly empty pages."""
    rng = rng_for(name)
    pages = max(1, size // 4096)
    out = bytearray(b"SQLite format 3\x00" + struct.pack(">HBBBBBBIIIIIIIIIIII", 4096, 1, 1, 0, 64, 32, 32,
                                                          rng.randrange(1, 200), pages, 0, 0, 4, 0, 0, 1, 0, 0, 0, 0))
    out += bytes(4096 - len(out))
    for _ in range(1, pages):
        page = bytearray(4096)
        page[0] = 0x0D
        used = rng.randrange(0, 6)
        cursor = 4096
        for _ in range(used):
            row = ("https://chatgpt.com/%s|%s|%d" % ("%x" % rng.getrandbits(48), rng.choice(KEYS),
                                                     13390000000000000 + rng.randrange(10**12))).encode()
            cursor -= len(row)
            page[cursor:cursor + len(row)] = row
        out += page
    return fit(bytes(out), size, rng)


def cache_block(name, size):
    """Disk-cache block file: a header, then fixed-size slots of which a few are used."""
    rng = rng_for(name)
    out = bytearray(struct.pack("<IIhhii", 0xC104CAC3, 0x20000, 0, 0, size, 256))
    out += bytes(8192 - len(out)) if size >= 8192 else b""
    while len(out) < size:
        slot = bytearray(256)
        if rng.random() < 0.18:
            url = ("1/0/_dk_https://chatgpt.com https://chatgpt.com https://cdn.oaistatic.com/assets/%x.js" %
                   rng.getrandbits(64)).encode()
            slot[:len(url)] = url
            slot[200:256] = rng.randbytes(56)
        out += slot
    return bytes(out[:size])


def random_bytes(name, size):
    return rng_for(name).randbytes(size)


def code_cache(name, size):
    """V8 code cache: a header with the script's URL, then bytecode (mostly incompressible)."""
    rng = rng_for(name)
    head = struct.pack("<II", 0xC0DEF00D, size) + ("https://chatgpt.com/assets/%x.js" % rng.getrandbits(48)).encode()
    body = bytearray()
    while len(head) + len(body) < size:
        body += rng.randbytes(rng.randrange(200, 900)) + bytes(rng.randrange(50, 400))
    return (head + bytes(body))[:size]


def text_log(name, size):
    rng = rng_for(name)
    lines = []
    total = 0
    while total < size:
        line = "2025/07/15-10:%02d:%02d.%06d %x Recovering log #%d\n" % (rng.randrange(60), rng.randrange(60),
                                                                        rng.randrange(10**6), rng.getrandbits(24),
                                                                        rng.randrange(1, 9))
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def json_doc(name, size):
    rng = rng_for(name)
    doc = {"intl": {"accept_languages": "zh-CN,zh", "selected_languages": "zh-CN,zh"},
           "browser": {"enabled_labs_experiments": [], "last_known_locale": "zh-CN"},
           "profile": {"name": "用户 1", "exit_type": "Normal", "content_settings": {}},
           "entries": {}}
    text = json.dumps(doc, ensure_ascii=False)
    i = 0
    while len(text.encode()) < size:
        doc["entries"]["https://chatgpt.com:%d,*" % i] = {"last_modified": str(13390000000000000 + rng.randrange(10**12)),
                                                           "setting": rng.randrange(3), "label": rng.choice(ZH_WORDS)}
        i += 1
        if i % 64 == 0:
            text = json.dumps(doc, ensure_ascii=False)
    text = json.dumps(doc, ensure_ascii=False).encode()
    if len(text) > size:  # close the document at the cut so that it stays recognisable JSON
        text = text[: size - 2] + b"}}" if size > 2 else text[:size]
    return text


def literal(data):
    return lambda name, size: data


def empty(name, size):
    return b""


CURRENT = b"MANIFEST-000001\n"
MANIFEST = (b"\x56\xf3\xb8\x44\x1c\x00\x01\x01\x1a\x6c\x65\x76\x65\x6c\x64\x62\x2e\x42\x79\x74\x65\x77\x69\x73\x65"
            b"\x43\x6f\x6d\x70\x61\x72\x61\x74\x6f\x72\x02\x00\x03\x02\x04\x00")


def small_leveldb(prefix, log_size):
    """A small database directory of the kind Chromium keeps everywhere."""
    return [(prefix + "000003.log", leveldb_log, log_size), (prefix + "CURRENT", literal(CURRENT), len(CURRENT)),
            (prefix + "LOCK", empty, 0), (prefix + "LOG", text_log, 180 + len(prefix)),
            (prefix + "MANIFEST-000001", literal(MANIFEST), len(MANIFEST))]


def simple_cache(prefix):
    return [(prefix + "index", random_bytes, 24), (prefix + "index-dir/the-real-index", random_bytes, 48)]


def block_cache(prefix, sizes, extra_files, index_size=262_512):
    entries = [(prefix + "data_%d" % i, cache_block, s) for i, s in enumerate(sizes)]
    entries.append((prefix + "index", cache_block, index_size))
    entries += [(prefix + "f_%06x" % (i + 1), random_bytes, s) for i, s in enumerate(extra_files)]
    return entries


def storage_area(prefix, scale):
    """What one storage partition holds besides its Local Storage."""
    e = []
    e += small_leveldb(prefix + "Session Storage/", 40_960 * scale)
    e += small_leveldb(prefix + "IndexedDB/https_chatgpt.com_0.indexeddb.leveldb/", 61_440 * scale)
    big = scale > 1
    e += block_cache(prefix + "Cache/Cache_Data/", [45_056, 270_336, 1_056_768 if big else 270_336, 532_480 if big else 8_192],
                     [96_000 * scale, 210_000, 64_512], 262_512 if big else 65_536)
    e += simple_cache(prefix + "Code Cache/js/")
    e += simple_cache(prefix + "Code Cache/wasm/")
    e += block_cache(prefix + "GPUCache/", [8_192, 270_336 if big else 8_192, 270_336 if big else 8_192, 8_192], [],
                     262_512 if big else 65_536)
    e += [(prefix + "Network/Cookies", sqlite_db, 20_480 * scale), (prefix + "Network/Cookies-journal", empty, 0),
          (prefix + "Network/Network Persistent State", json_doc, 1_800), (prefix + "Network/TransportSecurity", json_doc, 900),
          (prefix + "Network/Trust Tokens", sqlite_db, 20_480), (prefix + "Network/Trust Tokens-journal", empty, 0)]
    e += [(prefix + "Shared Dictionary/db", sqlite_db, 45_056), (prefix + "Shared Dictionary/db-journal", empty, 0)]
    e += simple_cache(prefix + "Shared Dictionary/cache/")
    e += [(prefix + "WebStorage/QuotaManager", sqlite_db, 53_248), (prefix + "WebStorage/QuotaManager-journal", empty, 0)]
    e += [(prefix + "DIPS", sqlite_db, 36_864), (prefix + "DIPS-journal", empty, 0)]
    return e


# Small database directories that hold nothing yet but their LOCK file.
LOCK_ONLY_DBS = ["AutofillStrikeDatabase", "BudgetDatabase", "chrome_cart_db", "commerce_subscription_db", "coupon_db",
                 "discounts_db", "Download Service/EntryDB", "Feature Engagement Tracker/AvailabilityDB",
                 "Feature Engagement Tracker/EventDB", "GCM Store/Encryption", "optimization_guide_hint_cache_store",
                 "parcel_tracking_db", "PersistentOriginTrials", "Segmentation Platform/SegmentInfoDB",
                 "Segmentation Platform/SignalDB", "Segmentation Platform/SignalStorageConfigDB",
                 "Site Characteristics Database", "Sync Data/LevelDB", "shared_proto_db/metadata",
                 "Extension State", "Local Extension Settings", "Managed Extension Settings", "Sync Extension Settings",
                 "Extension Rules", "Extension Scripts", "Storage/ext", "blob_storage/0", "WebrtcVideoStats",
                 "VideoDecodeStats", "Safe Browsing Network", "ClientCertificates", "Platform Notifications",
                 "Service Worker/CacheStorage", "AutofillAiModelCache", "Web Applications/Temp", "Reporting DB",
                 "Favicons DB", "Top Sites DB", "Accounts DB", "Login Data DB", "Shortcuts DB", "Network Action Predictor DB",
                 "History DB", "Affiliation DB", "Trusted Vault DB", "Media Device Salts", "heavy_ad_intervention_opt_out",
                 "Conversions", "Interest Groups", "Shared Storage", "Attribution Reporting", "Private Aggregation",
                 "BrowsingTopicsSiteData", "Aggregation Service", "Storage Buckets", "File System/000", "File System/Origins",
                 "Site Data Store", "Top Level Storage Access", "Related Website Sets"]


def build_entries():
    top = [("Local State", json_doc, 4_631), ("Last Version", literal(b"138.0.7204.235"), 14),
           ("Last Browser", literal("C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.715.1012.0_x64__2p2nqsd0c76g0\\"
                                    "app\\ChatGPT.exe".encode("utf-16-le")), 0),
           ("first_party_sets.db", sqlite_db, 36_864), ("first_party_sets.db-journal", empty, 0),
           ("segmentation_platform/ukm_db", sqlite_db, 94_208), ("segmentation_platform/ukm_db-wal", empty, 0)]
    top = [(n, g, len(g(n, 0)) if g not in (json_doc, sqlite_db, empty) else s) for n, g, s in top]

    ls = LEVELDB_DIR
    tables = [("000005.ldb", 1_716_331), ("000007.ldb", 1_384_117), ("000008.ldb", 905_442), ("000009.ldb", 611_006)]
    small = len(CURRENT) + len(MANIFEST)
    last_table = LEVELDB_BYTES - LARGEST - sum(s for _, s in tables) - small
    leveldb = ([(ls + "000004.log", leveldb_log, LARGEST)] + [(ls + n, leveldb_table, s) for n, s in tables] +
               [(ls + "000010.ldb", leveldb_table, last_table), (ls + "CURRENT", literal(CURRENT), len(CURRENT)),
                (ls + "LOCK", empty, 0), (ls + "MANIFEST-000001", literal(MANIFEST), len(MANIFEST))])
    assert last_table > 0 and sum(s for _, _, s in leveldb) == LEVELDB_BYTES

    d = "Default/"
    default = [(d + "Preferences", json_doc, 23_517), (d + "Secure Preferences", json_doc, 3_904),
               (d + "Web Data", sqlite_db, 141_312), (d + "Web Data-journal", empty, 0)]
    default += leveldb
    default += storage_area(d, 2)
    default += [(d + "Network/Reporting and NEL", sqlite_db, 36_864), (d + "Network/Reporting and NEL-journal", empty, 0),
                (d + "Network/SCT Auditing Pending Reports", literal(b"[]"), 2)]
    default += small_leveldb(d + "Service Worker/Database/", 28_672)
    default += simple_cache(d + "Service Worker/ScriptCache/")
    default += small_leveldb(d + "shared_proto_db/", 12_288)
    default += block_cache(d + "DawnGraphiteCache/", [8_192, 270_336, 8_192, 8_192], [], 65_536)
    default += block_cache(d + "DawnWebGPUCache/", [8_192, 8_192, 8_192, 8_192], [], 65_536)

    p = d + "Partitions/codex-browser-app/"
    default += small_leveldb(p + "Local Storage/leveldb/", 118_784)
    default += storage_area(p, 1)

    def empties(entries):
        return sum(1 for _, _, s in entries if s == 0)

    need_empty = EMPTY_COUNT - empties(top) - empties(default)
    assert 0 <= need_empty <= len(LOCK_ONLY_DBS), need_empty
    default += [(d + db + "/LOCK", empty, 0) for db in LOCK_ONLY_DBS[:need_empty]]

    # The rest are compiled scripts in the code cache, sized so that the whole comes to TOTAL_BYTES.
    fill = DEFAULT_COUNT - len(default)
    assert fill > 0, fill
    rest = TOTAL_BYTES - sum(s for _, _, s in top) - sum(s for _, _, s in default)
    rng = random.Random(20250715)
    weights = [rng.uniform(0.2, 3.0) for _ in range(fill)]
    sizes = [int(rest * w / sum(weights)) for w in weights]
    sizes[0] += rest - sum(sizes)
    assert min(sizes) > 1024, sizes
    scripts = ("Default/Code Cache/js/%016x_0" % rng.getrandbits(64) for _ in range(fill))
    default += [(n, code_cache, s) for n, s in zip(scripts, sizes)]

    entries = top + default
    names = [n for n, _, _ in entries]
    assert len(names) == ENTRY_COUNT and len(set(names)) == ENTRY_COUNT
    assert sum(1 for n in names if n.startswith("Default/")) == DEFAULT_COUNT
    assert empties(entries) == EMPTY_COUNT
    assert sum(s for _, _, s in entries) == TOTAL_BYTES
    assert max(s for _, _, s in entries) == LARGEST
    return entries


def write_archive(path):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name, gen, size in build_entries():
            data = gen(name, size)
            assert len(data) == size, (name, len(data), size)
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            zf.writestr(info, data, compresslevel=6)
    with open(path, "wb") as f:
        f.write(buf.getvalue())


def check_archive(path):
    """Exit status 0 when the wizard can use the snapshot; otherwise a reason on stderr."""
    try:
        with zipfile.ZipFile(path) as zf:
            bad = zf.testzip()
            if bad is not None:
                return "entry %r is corrupt (checksum mismatch)" % bad
            total = 0
            for info in zf.infolist():
                name = info.filename.replace("\\", "/")
                rest = name[len(LEVELDB_DIR):] if name.startswith(LEVELDB_DIR) else None
                if rest and "/" not in rest and not info.is_dir():
                    total += info.file_size
    except (OSError, zipfile.BadZipFile, zipfile.LargeZipFile, NotImplementedError, RuntimeError) as e:
        return "not a readable ZIP archive: %s" % e
    if total < MIN_LEVELDB_BYTES:
        return ("its %s files add up to %d bytes; at least %d are needed for the check after injection"
                % (LEVELDB_DIR.rstrip("/"), total, MIN_LEVELDB_BYTES))
    return None


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        problem = check_archive(argv[2])
        if problem:
            print(problem, file=sys.stderr)
            return 1
        return 0
    if len(argv) == 2:
        write_archive(argv[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
