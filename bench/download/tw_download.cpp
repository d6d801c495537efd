// Benchmark tool (not shipped): the wizard's download code without dialogs, and a bare WinHTTP
// read loop as the ceiling this machine's WinHTTP allows.
//   tw_download.exe probe|wizard|single|parallel|loop|loop4 <url> <destination>
//   (wizard: downloadWithProgress alone, its retry lines on standard error)
//   tw_download.exe idle <url>   loads WinHTTP and sends the probe only: the baseline for memory
// Prints one line: strategy=<s> bytes=<n> seconds=<t> peak_bytes=<peak working set>.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/fs_path.h"
#include "base/positional_file.h"
#include "base/text.h"
#include "relay/download.h"
#include "relay/url.h"

namespace {

using namespace tw;

ProgressHandle noWindow(const std::string&, int) { return ProgressHandle{}; }

// One ranged or whole GET read straight into the file, nothing else.
bool bareLoop(const Url& url, const std::string& dest, int64_t first, int64_t last, std::atomic<int64_t>& total) {
  HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET conn = WinHttpConnect(session, toWide(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0);
  HINTERNET req = WinHttpOpenRequest(conn, L"GET", toWide(url.target).c_str(), nullptr, nullptr, nullptr, 0);
  std::wstring range = first >= 0 ? L"Range: bytes=" + std::to_wstring(first) + L"-" + std::to_wstring(last) : L"";
  bool ok = WinHttpSendRequest(req, range.empty() ? nullptr : range.c_str(), static_cast<DWORD>(-1L), nullptr, 0, 0, 0) &&
            WinHttpReceiveResponse(req, nullptr);
  Result<FileHandle> file = openFileForWriting(dest);
  ok = ok && file;
  std::vector<char> buffer(downloadBufferSize);
  int64_t pos = first >= 0 ? first : 0;
  while (ok) {
    DWORD got = 0;
    if (!WinHttpReadData(req, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) ok = false;
    if (!ok || got == 0) break;
    ok = writeFileAt(*file, pos, std::span<const char>(buffer.data(), got)).ok();
    pos += got;
    total += got;
  }
  WinHttpCloseHandle(req);
  WinHttpCloseHandle(conn);
  WinHttpCloseHandle(session);
  return ok;
}

int64_t peakBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? static_cast<int64_t>(pmc.PeakWorkingSetSize) : -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string strategy = argc > 1 ? fromWide(argv[1]) : "";
  if (strategy == "idle") {
    if (argc > 2) {
      Result<HttpResponse> probe = winHttpTransport()(HttpRequest{"HEAD", fromWide(argv[2]), {}, {}, {}});
      if (probe) probe->body.close();
    }
    std::printf("strategy=idle bytes=0 seconds=0 peak_bytes=%lld\n", static_cast<long long>(peakBytes()));
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: tw_download probe|wizard|single|parallel|loop|loop4 <url> <destination> | idle [<url>]\n");
    return 2;
  }
  const std::string url = fromWide(argv[2]);
  const std::string dest = fromWide(argv[3]);
  const HttpTransport http = winHttpTransport();
  std::string used = strategy;
  const auto start = std::chrono::steady_clock::now();
  Status result;
  if (strategy == "probe") {
    HttpRequest head{"HEAD", url, {}, {}, {}};
    Result<HttpResponse> probe = http(head);
    used = rangedDownloadAllowed(probe) ? "probe/parallel" : "probe/single";
    if (probe) probe->body.close();
    result = downloadWithProgress(url, dest, http, noWindow);
  } else if (strategy == "wizard") {
    // As the wizard runs it: the probe decides, cuts are resumed after the real pauses.
    DownloadOptions options;
    const auto began = std::chrono::steady_clock::now();
    options.log = [began](const std::string& line) {
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      std::fprintf(stderr, "%.3f %s\n", at, line.c_str());
    };
    result = downloadWithProgress(url, dest, http, noWindow, options);
  } else if (strategy == "single") {
    result = downloadSingle(url, dest, -1, http, noWindow);
  } else if (strategy == "parallel") {
    Result<HttpResponse> probe = http(HttpRequest{"HEAD", url, {}, {}, {}});
    if (!probe || probe->contentLength <= 0) {
      std::fprintf(stderr, "no length from the server\n");
      return 1;
    }
    probe->body.close();
    result = downloadParallel(url, dest, probe->contentLength, versionOf(*probe), http, noWindow);
  } else if (strategy == "loop" || strategy == "loop4") {
    Result<Url> parsed = parseUrl(url);
    Result<HttpResponse> probe = http(HttpRequest{"HEAD", url, {}, {}, {}});
    if (!parsed || !probe) return 1;
    probe->body.close();
    const int64_t size = probe->contentLength;
    {
      Result<FileHandle> f = createFileTruncated(dest);
      if (!f) return 1;
      if (strategy == "loop4") (void)setFileLength(*f, size);
    }
    std::atomic<int64_t> total{0};
    std::atomic<bool> allOk{true};
    if (strategy == "loop") {
      allOk = bareLoop(*parsed, dest, -1, -1, total);
    } else {
      std::vector<std::thread> threads;
      for (const PartRange& p : partLayout(size))
        threads.emplace_back([&, p] {
          if (!bareLoop(*parsed, dest, p.first, p.last, total)) allOk = false;
        });
      for (auto& t : threads) t.join();
    }
    if (!allOk) result = makeError("bare loop failed");
  } else {
    std::fprintf(stderr, "unknown strategy %s\n", strategy.c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.failed()) {
    std::fprintf(stderr, "%s\n", result->message.c_str());
    return 1;
  }
  WIN32_FILE_ATTRIBUTE_DATA info{};
  GetFileAttributesExW(pathFromUtf8(dest).wstring().c_str(), GetFileExInfoStandard, &info);
  const long long bytes = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::printf("strategy=%s bytes=%lld seconds=%.3f peak_bytes=%lld\n", used.c_str(), bytes, seconds,
              static_cast<long long>(peakBytes()));
  return 0;
}
