// The download over the real WinHTTP transport: nginx on loopback for the happy path, the relay
// stand-in for the server faults (run through with_relay.py --nginx-size).
#include "support/relay/standin_client.h"  // windows.h before wincrypt.h

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/file_io.h"
#include "base/fs_path.h"
#include "base/positional_file.h"
#include "base/text.h"
#include "fake_server.h"
#include "winhttp_checks.h"
#include "relay/download.h"

namespace tw {
namespace {

using testing::FakeWindow;
using testing::requiredEnv;
using testing::standinCall;
using testing::standinConfig;
using testing::standinJournal;
using testing::standinReset;

std::string sha256Hex(const std::filesystem::path& file) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return "no provider";
  CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), buf.size());
    CryptHashData(hash, reinterpret_cast<BYTE*>(buf.data()), static_cast<DWORD>(in.gcount()), 0);
  }
  BYTE digest[32];
  DWORD len = sizeof digest;
  CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0);
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  std::string hex;
  char two[3];
  for (BYTE b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

class DownloadWin : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string dest;
  FakeWindow window;
  std::mutex mutex;
  std::vector<std::string> ranges;
  HttpTransport real = winHttpTransport();
  HttpTransport http = [this](const HttpRequest& r) {
    for (auto& [k, v] : r.headers)
      if (k == "Range") {
        std::lock_guard lock(mutex);
        ranges.push_back(v);
      }
    return real(r);
  };
  std::string packageUrl = requiredEnv("TW_RELAY_URL") + "/tools/install/codex/Windows/ChatGPT-x64.msix";

  void SetUp() override {
    standinReset();
    dir = std::filesystem::temp_directory_path() / pathFromUtf8("tw 下载 O'Neil") /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dest = pathToUtf8(dir / "ChatGPT-x64.msix");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir.parent_path());
    // Fallbacks end parts that are reading: none of their WinHTTP handles was closed under a call.
    testing::expectHandlesGivenBackCleanly();
  }

  // Retry pauses are counted, not waited: the point of these cases is what is asked again.
  std::vector<int> pauses;
  std::vector<std::string> logLines;
  DownloadOptions options = [this] {
    DownloadOptions o;
    o.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(static_cast<int>(d.count() / 1000));
    };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      logLines.push_back(line);
    };
    return o;
  }();

  Status download(const std::string& url) { return downloadWithProgress(url, dest, http, window.opener(), options); }
  std::string standinSha(int version = 1, int size = 1048576) {
    return standinCall("GET", "/_control/package-sha256?size=" + std::to_string(size) + "&version=" + std::to_string(version));
  }
  long long bytesSent() {
    const std::string stats = standinCall("GET", "/_control/stats");
    const std::string key = "\"package_bytes_sent\": ";
    const size_t at = stats.find(key);
    return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + key.size());
  }
  std::vector<std::string> gets() {  // the Range of every GET in order, "" for a whole one
    std::vector<std::string> out;
    const std::string journal = standinJournal();
    const std::string method = "\"method\": \"GET\"", range = "\"Range\": \"";
    for (size_t at = journal.find(method); at != std::string::npos; at = journal.find(method, at + 1)) {
      const size_t end = journal.find("\"via_proxy\"", at);
      const std::string entry = journal.substr(at, end - at);
      const size_t r = entry.find(range);
      out.push_back(r == std::string::npos ? "" : entry.substr(r + range.size(), entry.find('"', r + range.size()) - r - range.size()));
    }
    return out;
  }
};

TEST_F(DownloadWin, RangedFromNginxMatchesTheSource) {
  ASSERT_TRUE(download(requiredEnv("TW_NGINX_URL")).ok());
  EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), requiredEnv("TW_NGINX_SHA256"));
  EXPECT_EQ(ranges.size(), 4u);
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[1], "text 准备下载（8 MB）...");
  EXPECT_EQ(ev[ev.size() - 2], "value 100");
  EXPECT_EQ(ev.back(), "close");
}

TEST_F(DownloadWin, ServersWithoutRangesGetTheSingleStream) {
  for (const char* config : {"{\"download\": {\"accept_ranges\": null}}", "{\"download\": {\"accept_ranges\": \"none\"}}",
                             "{\"download\": {\"head_status\": 405}}"}) {
    standinReset();
    ranges.clear();
    standinConfig(config);
    Status st = download(packageUrl);
    ASSERT_TRUE(st.ok()) << config << ": " << st->message;
    EXPECT_TRUE(ranges.empty()) << config;
    EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha()) << config;
    EXPECT_EQ(testing::countOf(standinJournal(), "\"method\": \"GET\""), 1u) << config;
  }
}

TEST_F(DownloadWin, ChunkedWithoutLengthKeepsTheWaitingText) {
  standinConfig("{\"download\": {\"content_length\": false}}");
  ASSERT_TRUE(download(packageUrl).ok());
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha());
  EXPECT_EQ(window.snapshot(), (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...",
                                                          "value 100", "close"}));
}

// The faults of real lines and servers, one at a time, each survived over the real transport.
TEST_F(DownloadWin, FaultsAreSurvived) {
  struct Case {
    const char* name;
    const char* config;
    const char* logged;                // a text one line of the log must hold
    long long maxSent;                 // bytes the server may send in all, -1: not checked
    std::vector<std::string> mustAsk;  // what must have been asked for ("" a whole GET)
  } cases[] = {
      {"three ranged answers dropped half way",
       R"({"download": {"answers": [{"drop_after": 131072}, {"drop_after": 131072}, {"drop_after": 131072}]}})",
       "第 1 次尝试失败：读取中断：", 1048576 * 11 / 10, {}},
      {"single stream cut half way", R"({"download": {"accept_ranges": null, "answers": [{"drop_after": 524288}]}})",
       "下载第 1 次尝试失败：下载中断：", 1048576 * 11 / 10, {"bytes=524288-"}},
      {"single stream cut again and again", R"({"download": {"accept_ranges": null, "drop_after": 300000}})",
       "下载第 3 次尝试失败：下载中断：", 1048576 * 11 / 10, {"bytes=300000-", "bytes=600000-", "bytes=900000-"}},
      {"weak ETag", R"({"download": {"etag": "W/\"w1\"", "answers": [{"drop_after": 100000}]}})", "第 1 次尝试失败：读取中断：",
       1048576 * 11 / 10, {}},
      {"a new strong ETag on every answer", R"({"download": {"etag_per_answer": true}})",
       "分段下载不可靠（服务器上的安装包在下载期间已更换（ETag 由 \"n1\" 变为 \"n", -1, {""}},
      {"416 for a part", R"({"download": {"part_status": {"524288": 416}}})",
       "分段下载不可靠（服务器不支持分段下载（状态码 416）），改为单线程从头下载", -1, {""}},
      {"a part of another range", R"({"download": {"misplaced_part": 524288}})", "分段下载不可靠（服务器返回的分段范围不符",
       -1, {""}},
      {"the server ignores ranges", R"({"download": {"ignore_range": true}})",
       "分段下载不可靠（服务器不支持分段下载（状态码 200）），改为单线程从头下载", -1, {""}},
      {"a stall longer than the guard, then a working answer",
       R"({"download": {"answers": [{"stall_after": 65536, "stall_seconds": 4}]}})", "第 1 次尝试失败：读取中断：", -1, {}},
      // A retry, or a connection limit when the other parts held their connections by then.
      {"a 503, then a working answer", R"({"download": {"answers": [{"status": 503}]}})", "状态码 503）", 1048576, {}},
  };
  options.idleLimit = std::chrono::milliseconds(2000);  // the guard, shortened for the stall case
  for (const Case& c : cases) {
    standinReset();
    ranges.clear();
    logLines.clear();
    standinConfig(c.config);
    const auto start = std::chrono::steady_clock::now();
    Status st = download(packageUrl);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(downloadRecordPath(dest)))) << c.name;
    const bool logged =
        std::any_of(logLines.begin(), logLines.end(), [&](const std::string& l) { return l.find(c.logged) != std::string::npos; });
    EXPECT_TRUE(logged) << c.name;
    for (const std::string& l : logLines) std::printf("  %s | %s\n", c.name, l.c_str());
    const long long sent = bytesSent();
    if (c.maxSent >= 0) {
      EXPECT_LE(sent, c.maxSent) << c.name;
    }
    const std::vector<std::string> asked = gets();
    for (const std::string& r : c.mustAsk)
      EXPECT_NE(std::find(asked.begin(), asked.end(), r), asked.end()) << c.name << ": " << r;
    if (std::string(c.name) == "weak ETag") {
      EXPECT_EQ(testing::countOf(standinJournal(), "If-Range"), 0u) << c.name;
    }
    std::printf("%s: %.1f s, %lld bytes sent for 1048576, %zu GETs\n", c.name, seconds, sent, asked.size());
    EXPECT_EQ(window.snapshot().back(), "close") << c.name;
  }
}

// A part that keeps failing ends the download with its own text after five tries; the partial
// file stays with a record of what each part has, and the next run asks only for what is missing.
TEST_F(DownloadWin, APartThatKeepsFailingLeavesARecordForTheNextRun) {
  standinConfig(R"({"download": {"part_status": {"262144": 500}}})");
  Status st = download(packageUrl);
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器内部出错（状态码 500）");
  std::vector<int> sorted = pauses;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 4, 8}));
  EXPECT_EQ(testing::countOf(standinJournal(), "\"Range\": \"bytes=262144-524287\""), 5u);
  std::ifstream in(pathFromUtf8(downloadRecordPath(dest)), std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  in.close();
  std::optional<DownloadRecord> record = parseDownloadRecord(text);
  ASSERT_TRUE(record) << text;
  EXPECT_EQ(record->url, packageUrl);
  EXPECT_EQ(record->validator, "\"v1\"");
  EXPECT_EQ(record->parts[0].next, 262144);
  EXPECT_EQ(record->parts[1].next, 262144);
  EXPECT_EQ(record->parts[3].next, 1048576);
  EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(dest)), 1048576u);
  EXPECT_EQ(window.snapshot().back(), "close");

  standinReset();
  ranges.clear();
  ASSERT_TRUE(download(packageUrl).ok());
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=262144-524287"});
  EXPECT_EQ(bytesSent(), 262144);
  EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha());
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(downloadRecordPath(dest))));
}

// The package changes on the server between the probe and the parts. Every part names the
// probed version in If-Range, so a server that honours it answers 200 with the new file; one
// that ignores it still gives itself away by the new total in Content-Range or by the version its
// part names. Either way no byte of the old file is mixed with the new one: the new file comes
// whole, as one stream.
TEST_F(DownloadWin, FileChangedBetweenProbeAndPartsComesWholeAsOneStream) {
  struct Case {
    const char* name;
    const char* config;
    const char* ifRange;  // what every part must carry
    int newSize;
    const char* reason;
  } cases[] = {
      {"ETag", "{\"download\": {\"swap_after_head\": 1048576}}", "\"If-Range\": \"\\\"v1\\\"\"", 1048576,
       "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
      {"Last-Modified only", "{\"download\": {\"swap_after_head\": 1048576, \"etag\": null}}",
       "\"If-Range\": \"Tue, 15 Dec 2026 08:00:00 GMT\"", 1048576,
       "服务器上的安装包在下载期间已更换（Last-Modified 由 Tue, 15 Dec 2026 08:00:00 GMT 变为 Wed, 16 Dec 2026 02:00:00 GMT）"},
      {"If-Range ignored, size changed", "{\"download\": {\"swap_after_head\": 2097152, \"honour_if_range\": false}}",
       "\"If-Range\": \"\\\"v1\\\"\"", 2097152, "服务器返回的分段范围不符（请求 bytes "},
      {"If-Range ignored, same size", "{\"download\": {\"swap_after_head\": 1048576, \"honour_if_range\": false}}",
       "\"If-Range\": \"\\\"v1\\\"\"", 1048576, "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
  };
  for (const Case& c : cases) {
    standinReset();
    ranges.clear();
    logLines.clear();
    standinConfig(c.config);
    Status st = download(packageUrl);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha(2, c.newSize)) << c.name;
    // Parts that had not asked yet when the first one saw the change never ask.
    EXPECT_GE(ranges.size(), 1u) << c.name;
    const std::string journal = standinJournal();
    EXPECT_EQ(testing::countOf(journal, c.ifRange), ranges.size()) << c.name << ": " << journal.substr(0, 2000);
    EXPECT_EQ(gets().back(), "") << c.name;
    ASSERT_FALSE(logLines.empty()) << c.name;
    EXPECT_TRUE(startsWith(logLines.back(), std::string("分段下载不可靠（") + c.reason)) << logLines.back();
    EXPECT_EQ(window.snapshot().back(), "close") << c.name;
  }
}

// A chunked single stream cut mid-chunk is continued by a range; one that keeps ending short of
// the length the probe gave fails with that, after its tries.
TEST_F(DownloadWin, CutChunkedSingleStreams) {
  struct Case {
    const char* name;
    const char* config;
    const char* message;  // nullptr: success
  } cases[] = {
      {"chunked, dropped mid-chunk",
       "{\"download\": {\"accept_ranges\": null, \"get_chunked\": true, \"answers\": [{\"drop_after\": 300000}]}}", nullptr},
      {"chunked, complete but shorter than the probe said",
       "{\"download\": {\"accept_ranges\": null, \"get_chunked\": true, \"swap_after_head\": 700000}}",
       "下载中断：连接在收到 700000 字节后结束（应为 1048576 字节）"},
  };
  for (const Case& c : cases) {
    standinReset();
    standinConfig(c.config);
    Status st = download(packageUrl);
    EXPECT_EQ(gets().front(), "") << c.name;  // the ranged plan was never taken
    if (!c.message) {
      ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
      EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha()) << c.name;
      EXPECT_EQ(gets(), (std::vector<std::string>{"", "bytes=300000-"})) << c.name;
      continue;
    }
    ASSERT_TRUE(st.failed()) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
    EXPECT_EQ(gets().size(), 5u) << c.name;
  }
}

// The ranged path's file: the handle it creates is allowed to mark the file sparse (the control
// needs write access, no privilege), and a sparse file still reads back as zeros where nothing was
// written. Whether NTFS then skips its zero-fill can only be seen on Windows: Wine accepts the
// request but reports no sparse attribute, which is printed here.
TEST_F(DownloadWin, PreallocatedFileIsMarkedSparse) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  {
    Result<FileHandle> file = createFileTruncated(dest);
    ASSERT_TRUE(file) << file.error().message;
    Status sparse = markSparse(*file);
    EXPECT_TRUE(sparse.ok()) << sparse->message;
    ASSERT_TRUE(setFileLength(*file, 3 << 20).ok());
    ASSERT_TRUE(writeFileAt(*file, 2 << 20, std::span<const char>("tail", 4)).ok());
    GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(file->value()), FileAttributeTagInfo, &info, sizeof info);
  }  // closed here, before the file is read back
  std::printf("sparse attribute %s\n", (info.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) ? "reported" : "not reported");
  std::ifstream in(pathFromUtf8(dest), std::ios::binary);
  const std::string got(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(got.size(), size_t(3) << 20);
  EXPECT_EQ(got.find_first_not_of('\0'), size_t(2) << 20);
  EXPECT_EQ(got.substr(size_t(2) << 20, 4), "tail");
}

// A temporary folder beyond MAX_PATH (a deep profile, a long TMP) holds the package like any other.
TEST_F(DownloadWin, DestinationBeyondMaxPath) {
  std::filesystem::path deep = dir;
  while (deep.wstring().size() < 320) deep /= pathFromUtf8("很长的文件夹名-long-folder-name");
  std::filesystem::create_directories(deep);
  dest = pathToUtf8(deep / "ChatGPT-x64.msix");
  ASSERT_GT(toWide(dest).size(), size_t(MAX_PATH));
  for (const std::string& url : {packageUrl, requiredEnv("TW_NGINX_URL")}) {
    Status st = download(url);
    ASSERT_TRUE(st.ok()) << url << ": " << st->message;
    EXPECT_EQ(sha256Hex(deep / "ChatGPT-x64.msix"), url == packageUrl ? standinSha() : requiredEnv("TW_NGINX_SHA256"));
  }
  // The package is deleted like this after a failed installation.
  EXPECT_TRUE(removeFile(dest).ok());
  EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + toWide(dest)).c_str()), INVALID_FILE_ATTRIBUTES);
  // The C++ library's own removal stops at MAX_PATH: the long folders go first, in the long form.
  for (; deep != dir; deep = deep.parent_path()) RemoveDirectoryW((L"\\\\?\\" + deep.wstring()).c_str());
}

TEST_F(DownloadWin, NotFoundTouchesNoFile) {
  standinConfig("{\"download\": {\"status\": 404}}");
  { std::ofstream(pathFromUtf8(dest), std::ios::binary) << "the user's file"; }
  Status st = download(packageUrl);
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器返回 404：下载服务器上没有这个安装包，请联系中转站客服。");
  std::ifstream in(pathFromUtf8(dest), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's file");
  EXPECT_TRUE(window.snapshot().empty());
}

TEST_F(DownloadWin, UnwritableDestinationFailsBeforeAnyGet) {
  dest = pathToUtf8(dir / pathFromUtf8("没有这个目录") / "ChatGPT-x64.msix");
  Status st = download(packageUrl);
  ASSERT_TRUE(st.failed());
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：open " + dest + ": ")) << st->message;
  EXPECT_EQ(testing::countOf(standinJournal(), "\"method\": \"GET\""), 0u);
  EXPECT_TRUE(window.snapshot().empty());
  std::printf("unwritable: %s\n", st->message.c_str());
}

}  // namespace
}  // namespace tw
