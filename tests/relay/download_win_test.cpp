// The download over the real WinHTTP transport: nginx on loopback for the happy path, the relay
// stand-in for the server faults (run through with_relay.py --nginx-size).
#include "standin_client.h"  // windows.h before wincrypt.h

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/file_io.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "fake_server.h"
#include "relay/download.h"
#include "relay/file.h"

namespace tw {
namespace {

using test::FakeWindow;
using test::requiredEnv;
using test::standinCall;
using test::standinConfig;
using test::standinJournal;
using test::standinReset;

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
  void TearDown() override { std::filesystem::remove_all(dir.parent_path()); }

  Status download(const std::string& url) { return downloadWithProgress(url, dest, http, window.opener()); }
  std::string standinSha() { return standinCall("GET", "/_control/package-sha256?size=1048576"); }
};

TEST_F(DownloadWin, RangedFromNginxMatchesTheSource) {
  ASSERT_FALSE(download(requiredEnv("TW_NGINX_URL")));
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
    ASSERT_FALSE(st) << config << ": " << st->message;
    EXPECT_TRUE(ranges.empty()) << config;
    EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha()) << config;
    EXPECT_EQ(test::countOf(standinJournal(), "\"method\": \"GET\""), 1u) << config;
  }
}

TEST_F(DownloadWin, ChunkedWithoutLengthKeepsTheWaitingText) {
  standinConfig("{\"download\": {\"content_length\": false}}");
  ASSERT_FALSE(download(packageUrl));
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(sha256Hex(pathFromUtf8(dest)), standinSha());
  EXPECT_EQ(window.snapshot(), (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...",
                                                          "value 100", "close"}));
}

TEST_F(DownloadWin, ServerIgnoringRangesFails) {
  standinConfig("{\"download\": {\"ignore_range\": true}}");
  Status st = download(packageUrl);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器不支持分段下载（状态码 200）");
  EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(dest)), 1048576u);
  EXPECT_EQ(window.snapshot().back(), "close");
}

TEST_F(DownloadWin, FailedOrShortPartsFailTheDownload) {
  struct Case {
    const char* config;
    const char* message;
  } cases[] = {
      {"{\"download\": {\"part_status\": {\"262144\": 500}}}", "服务器不支持分段下载（状态码 500）"},
      {"{\"download\": {\"short_part\": 262144}}", "分段数据不完整（应为 262144 字节，实收 131072 字节）"},
      {"{\"download\": {\"misplaced_part\": 524288}}",
       "服务器返回的分段范围不符（请求 bytes 524288-786431，收到 bytes 524287-786430/1048576）"},
  };
  for (const Case& c : cases) {
    standinReset();
    standinConfig(c.config);
    Status st = download(packageUrl);
    ASSERT_TRUE(st) << c.config;
    EXPECT_EQ(st->message, c.message);
    EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(dest)), 1048576u);
  }
}

TEST_F(DownloadWin, ConnectionDroppedMidBody) {
  standinConfig("{\"download\": {\"accept_ranges\": null, \"drop_after\": 300000}}");
  Status st = download(packageUrl);
  ASSERT_TRUE(st);
  EXPECT_TRUE(startsWith(st->message, "下载中断：GET " + packageUrl + ": ")) << st->message;
  std::printf("dropped: %s\n", st->message.c_str());
}

// The package changes on the server between the probe and the parts. Every part names the
// probed version in If-Range, so a server that honours it answers 200 with the new file and its
// new version; one that ignores it still gives itself away by the new total in Content-Range or
// by the version its part names.
TEST_F(DownloadWin, FileChangedBetweenProbeAndPartsFails) {
  struct Case {
    const char* name;
    const char* config;
    const char* ifRange;  // what every part must carry
    const char* message;
  } cases[] = {
      {"ETag", "{\"download\": {\"swap_after_head\": 1048576}}", "\"If-Range\": \"\\\"v1\\\"\"",
       "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
      {"Last-Modified only", "{\"download\": {\"swap_after_head\": 1048576, \"etag\": null}}",
       "\"If-Range\": \"Tue, 15 Dec 2026 08:00:00 GMT\"",
       "服务器上的安装包在下载期间已更换（Last-Modified 由 Tue, 15 Dec 2026 08:00:00 GMT 变为 Wed, 16 Dec 2026 02:00:00 GMT）"},
      {"If-Range ignored, size changed",
       "{\"download\": {\"swap_after_head\": 2097152, \"honour_if_range\": false}}", "\"If-Range\": \"\\\"v1\\\"\"",
       "服务器返回的分段范围不符（请求 bytes 0-262143，收到 bytes 0-262143/2097152）"},
      {"If-Range ignored, same size", "{\"download\": {\"swap_after_head\": 1048576, \"honour_if_range\": false}}",
       "\"If-Range\": \"\\\"v1\\\"\"", "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
  };
  for (const Case& c : cases) {
    standinReset();
    ranges.clear();
    standinConfig(c.config);
    Status st = download(packageUrl);
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
    EXPECT_EQ(ranges.size(), 4u) << c.name;
    const std::string journal = standinJournal();
    EXPECT_EQ(test::countOf(journal, c.ifRange), 4u) << c.name << ": " << journal.substr(0, 2000);
    EXPECT_EQ(window.snapshot().back(), "close") << c.name;
  }
}

// A single stream that stops early fails, whether the answer had a length of its own or only
// the probe announced one (chunked), and whether it stops mid-chunk or just ends short.
TEST_F(DownloadWin, CutSingleStreamFails) {
  struct Case {
    const char* name;
    const char* config;
    const char* message;  // whole text, or "" for the transport's own text after the prefix
  } cases[] = {
      {"fixed length, dropped", "{\"download\": {\"accept_ranges\": null, \"drop_after\": 300000}}", ""},
      {"chunked, dropped mid-chunk",
       "{\"download\": {\"accept_ranges\": null, \"get_chunked\": true, \"drop_after\": 300000}}", ""},
      {"chunked, complete but shorter than the probe said",
       "{\"download\": {\"accept_ranges\": null, \"get_chunked\": true, \"swap_after_head\": 700000}}",
       "下载中断：连接在收到 700000 字节后结束（应为 1048576 字节）"},
  };
  for (const Case& c : cases) {
    standinReset();
    standinConfig(c.config);
    Status st = download(packageUrl);
    ASSERT_TRUE(st) << c.name;
    if (*c.message) {
      EXPECT_EQ(st->message, c.message) << c.name;
    } else {
      EXPECT_TRUE(startsWith(st->message, "下载中断：")) << c.name << ": " << st->message;
    }
    EXPECT_EQ(ranges.size(), 0u) << c.name;
    std::printf("%s: %s\n", c.name, st->message.c_str());
  }
}

// The ranged path's file: the handle it creates is allowed to mark the file sparse (the control
// needs write access, no privilege), and a sparse file still reads back as zeros where nothing was
// written. Whether NTFS then skips its zero-fill can only be seen on Windows: Wine accepts the
// request but reports no sparse attribute, which is printed here.
TEST_F(DownloadWin, PreallocatedFileIsMarkedSparse) {
  Result<FileHandle> file = createFileTruncated(dest);
  ASSERT_TRUE(file) << file.error().message;
  Status sparse = markSparse(*file);
  EXPECT_FALSE(sparse) << sparse->message;
  ASSERT_FALSE(setFileLength(*file, 3 << 20));
  ASSERT_FALSE(writeFileAt(*file, 2 << 20, std::span<const char>("tail", 4)));
  FILE_ATTRIBUTE_TAG_INFO info{};
  GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(file->value), FileAttributeTagInfo, &info, sizeof info);
  closeFile(*file);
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
    ASSERT_FALSE(st) << url << ": " << st->message;
    EXPECT_EQ(sha256Hex(deep / "ChatGPT-x64.msix"), url == packageUrl ? standinSha() : requiredEnv("TW_NGINX_SHA256"));
  }
  // The package is deleted like this after a failed installation.
  EXPECT_FALSE(removeFile(dest));
  EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + toWide(dest)).c_str()), INVALID_FILE_ATTRIBUTES);
  // The C++ library's own removal stops at MAX_PATH: the long folders go first, in the long form.
  for (; deep != dir; deep = deep.parent_path()) RemoveDirectoryW((L"\\\\?\\" + deep.wstring()).c_str());
}

TEST_F(DownloadWin, NotFoundTouchesNoFile) {
  standinConfig("{\"download\": {\"status\": 404}}");
  { std::ofstream(pathFromUtf8(dest), std::ios::binary) << "the user's file"; }
  Status st = download(packageUrl);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器返回 404");
  std::ifstream in(pathFromUtf8(dest), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's file");
  EXPECT_TRUE(window.snapshot().empty());
}

TEST_F(DownloadWin, UnwritableDestinationFailsBeforeAnyGet) {
  dest = pathToUtf8(dir / pathFromUtf8("没有这个目录") / "ChatGPT-x64.msix");
  Status st = download(packageUrl);
  ASSERT_TRUE(st);
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：open " + dest + ": ")) << st->message;
  EXPECT_EQ(test::countOf(standinJournal(), "\"method\": \"GET\""), 0u);
  EXPECT_TRUE(window.snapshot().empty());
  std::printf("unwritable: %s\n", st->message.c_str());
}

}  // namespace
}  // namespace tw
