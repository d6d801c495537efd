// WinHTTP, loaded from System32 at run time so that the import table names only KnownDLLs.
// Redirects are followed here rather than by WinHTTP, so that every hop gets its own proxy
// choice and the key never follows a redirect to another host or down to plain http.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/text.h"
#include "base/win32.h"
#include "relay/http.h"
#include "relay/failure_words.h"
#include "relay/proxy.h"
#include "relay/url.h"

namespace tw {

namespace {

struct WinHttpApi {
  HMODULE module = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) openRequest = nullptr;
  decltype(&WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
  decltype(&WinHttpSendRequest) sendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&WinHttpReadData) readData = nullptr;
  decltype(&WinHttpCloseHandle) closeHandle = nullptr;
  decltype(&WinHttpSetOption) setOption = nullptr;
  decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&WinHttpSetCredentials) setCredentials = nullptr;
  DWORD loadError = 0;
};

template <class F>
bool bind(HMODULE module, F& slot, const char* name) {
  slot = systemFunction<F>(module, name);
  return slot != nullptr;
}

const WinHttpApi& winHttp() {
  static const WinHttpApi api = [] {
    WinHttpApi a;
    a.module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!a.module) {
      a.loadError = GetLastError();
      return a;
    }
    const bool all = bind(a.module, a.open, "WinHttpOpen") && bind(a.module, a.connect, "WinHttpConnect") &&
                     bind(a.module, a.openRequest, "WinHttpOpenRequest") &&
                     bind(a.module, a.addRequestHeaders, "WinHttpAddRequestHeaders") &&
                     bind(a.module, a.sendRequest, "WinHttpSendRequest") &&
                     bind(a.module, a.receiveResponse, "WinHttpReceiveResponse") &&
                     bind(a.module, a.queryHeaders, "WinHttpQueryHeaders") &&
                     bind(a.module, a.readData, "WinHttpReadData") &&
                     bind(a.module, a.closeHandle, "WinHttpCloseHandle") &&
                     bind(a.module, a.setOption, "WinHttpSetOption") &&
                     bind(a.module, a.setTimeouts, "WinHttpSetTimeouts") &&
                     bind(a.module, a.setCredentials, "WinHttpSetCredentials");
    if (!all) {
      a.loadError = GetLastError();
      a.open = nullptr;
    }
    return a;
  }();
  return api;
}

// Windows' own English texts, used only where winhttp.dll carries no message table (Wine's
// has none); on Windows the system's text, in the user's language, always comes first.
constexpr std::pair<DWORD, const char*> kWinHttpTexts[] = {
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in the Microsoft Windows HTTP Services"},
    {ERROR_WINHTTP_INVALID_URL, "The URL is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation has been canceled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was terminated abnormally"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid or unrecognized response"},
    {ERROR_WINHTTP_REDIRECT_FAILED, "The redirection failed"},
    {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "An error occurred in the secure channel support"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "The date in the certificate is invalid or has expired"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The host name in the certificate is invalid or does not match"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "The certificate authority is invalid or incorrect"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "Revocation of the certificate could not be checked"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "The certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "The certificate has been revoked"},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header could not be located"},
};

// failure_words.cpp spells these out for the portable build.
static_assert(ERROR_WINHTTP_TIMEOUT == 12002 && ERROR_WINHTTP_NAME_NOT_RESOLVED == 12007 &&
              ERROR_WINHTTP_CANNOT_CONNECT == 12029 && ERROR_WINHTTP_CONNECTION_ERROR == 12030 &&
              ERROR_WINHTTP_INVALID_SERVER_RESPONSE == 12152 && ERROR_WINHTTP_SECURE_FAILURE == 12175 &&
              ERROR_WINHTTP_SECURE_CHANNEL_ERROR == 12157 && ERROR_WINHTTP_SECURE_CERT_DATE_INVALID == 12037 &&
              ERROR_WINHTTP_SECURE_CERT_CN_INVALID == 12038 && ERROR_WINHTTP_SECURE_INVALID_CA == 12045 &&
              ERROR_WINHTTP_SECURE_CERT_REV_FAILED == 12057 && ERROR_WINHTTP_SECURE_INVALID_CERT == 12169 &&
              ERROR_WINHTTP_SECURE_CERT_REVOKED == 12170);

std::string winHttpErrorText(DWORD code, HMODULE module) {
  std::string text = windowsErrorText(code, "Windows error ", module);
  if (!startsWith(text, "Windows error ")) return text;
  for (const auto& [known, english] : kWinHttpTexts)
    if (known == code) return english;
  return text;
}

// A session, connection or request handle, given back through the loaded module's own function.
bool closeInternetHandle(HINTERNET h) { return winHttp().closeHandle(h) != FALSE; }
using InternetHandle = UniqueAny<HINTERNET, closeInternetHandle, 0>;

using Clock = std::chrono::steady_clock;
constexpr DWORD kWsaTimedOut = 10060;  // what Wine's WinHTTP reports for a receive time-out

// Request handles closed while a call on them was under way on some thread. Microsoft's page for
// WinHttpCloseHandle: once closed, a handle must not be used by any thread; its value may
// already name another request.
std::atomic<int> closedInUse{0};

// One request from the first hop to the closed body. The deadline timer closes the request
// handle, which makes a blocked WinHTTP call return; the per-call time-outs below bound the
// wait as well where closing does not interrupt.
struct Exchange {
  const WinHttpApi& api;
  HttpRequest request;  // method and URL for error texts
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> idle;

  std::mutex mutex;
  InternetHandle session, connection, handle;
  bool expired = false;
  HANDLE timer = nullptr;

  int64_t expectedBody = -1;
  int64_t receivedBody = 0;
  bool finished = false;
  std::atomic<int> callsUnderWay{0};  // on the request handle, by any thread

  Exchange(const WinHttpApi& a, const HttpRequest& r) : api(a), request(r) {
    request.headers.clear();  // never kept: an error text must not be able to reach the key
    if (r.timeLimit) deadline = Clock::now() + *r.timeLimit;
    idle = r.idleLimit;
  }
  ~Exchange() { close(); }

  static VOID CALLBACK onDeadline(PVOID self, BOOLEAN) {
    auto* ex = static_cast<Exchange*>(self);
    std::lock_guard lock(ex->mutex);
    ex->expired = true;
    ex->closeHandlesLocked();
  }

  void startTimer() {
    if (!deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    CreateTimerQueueTimer(&timer, nullptr, onDeadline, this, static_cast<DWORD>(left > 0 ? left : 1), 0,
                          WT_EXECUTEONLYONCE);
  }

  void closeHandlesLocked() {
    if (handle && callsUnderWay.load() > 0) ++closedInUse;
    handle.reset();
    connection.reset();
    session.reset();
  }

  void close() {
    if (timer) {
      DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);  // waits for a running callback
      timer = nullptr;
    }
    std::lock_guard lock(mutex);
    closeHandlesLocked();
  }

  HINTERNET current() {
    std::lock_guard lock(mutex);
    return handle.get();
  }

  bool pastDeadline() {
    std::lock_guard lock(mutex);
    return expired || (deadline && Clock::now() >= *deadline);
  }

  // 0 means no limit to WinHTTP.
  DWORD remainingMs() const {
    if (!deadline) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(left > 1 ? left : 1);
  }

  DWORD receiveMs() const {
    DWORD limit = remainingMs();
    if (idle) {
      const DWORD idleMs = static_cast<DWORD>(idle->count() > 0 ? idle->count() : 1);
      limit = limit == 0 ? idleMs : (idleMs < limit ? idleMs : limit);
    }
    return limit;
  }

  // Marks a stretch of calls on the request handle, so that a close meanwhile is counted.
  class Calls {
   public:
    explicit Calls(Exchange& ex) : ex_(ex) { ++ex_.callsUnderWay; }
    ~Calls() { --ex_.callsUnderWay; }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

   private:
    Exchange& ex_;
  };

  Error failure(DWORD code) {
    if (pastDeadline() || code == ERROR_WINHTTP_OPERATION_CANCELLED || code == kWsaTimedOut)
      code = ERROR_WINHTTP_TIMEOUT;
    return requestError(request, winHttpFailureWords(code) + winHttpErrorText(code, api.module));
  }
};

std::optional<std::wstring> queryString(const WinHttpApi& api, HINTERNET h, DWORD query, const wchar_t* name = nullptr) {
  DWORD bytes = 0;
  api.queryHeaders(h, query, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                   WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!api.queryHeaders(h, query, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                        WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

std::vector<std::pair<std::string, std::string>> parseRawHeaders(const std::wstring& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string text = fromWide(raw);
  size_t start = text.find("\r\n");  // skips the status line
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
      headers.emplace_back(line.substr(0, colon), trimSpace(line.substr(colon + 1)));
    start = end;
  }
  return headers;
}

int64_t contentLengthOf(const HttpResponse& response) {
  if (response.header("Transfer-Encoding")) return -1;
  const std::optional<std::string> value = response.header("Content-Length");
  if (!value || value->empty()) return -1;
  int64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Opens the handles of one hop and sends it; the status comes back, or the system's error code.
std::expected<int, DWORD> sendHop(Exchange& ex, const Url& url, const std::optional<ProxyServer>& proxy,
                                  const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers) {
  const WinHttpApi& api = ex.api;
  {
    std::lock_guard lock(ex.mutex);
    if (ex.expired) return std::unexpected(DWORD(ERROR_WINHTTP_TIMEOUT));
    ex.closeHandlesLocked();
    const std::wstring proxyName = proxy ? toWide(hostPort(Url{"http", "", "", false, proxy->host, proxy->port, "/"})) : L"";
    ex.session.reset(api.open(L"Tarnwell/1.0", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                              proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!ex.session) return std::unexpected(GetLastError());
    ex.connection.reset(
        api.connect(ex.session.get(), toWide(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
    if (!ex.connection) return std::unexpected(GetLastError());
    ex.handle.reset(api.openRequest(ex.connection.get(), toWide(method).c_str(), toWide(url.target).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!ex.handle) return std::unexpected(GetLastError());
  }
  Exchange::Calls calls(ex);
  HINTERNET h = ex.current();
  if (!h) return std::unexpected(DWORD(ERROR_WINHTTP_TIMEOUT));
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  api.setOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  const int connectMs = static_cast<int>(ex.remainingMs() ? ex.remainingMs() : 60000);
  const int receiveMs = static_cast<int>(ex.receiveMs());
  api.setTimeouts(h, static_cast<int>(ex.remainingMs()), connectMs, connectMs, receiveMs);
  DWORD responseMs = static_cast<DWORD>(receiveMs == 0 ? INFINITE : receiveMs);
  api.setOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);

  std::wstring block;
  for (const auto& [name, value] : headers) block += toWide(name) + L": " + toWide(value) + L"\r\n";
  if (!block.empty() &&
      !api.addRequestHeaders(h, block.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return std::unexpected(GetLastError());

  const std::wstring proxyUser = proxy && proxy->hasCredentials ? toWide(proxy->user) : L"";
  const std::wstring proxyPassword = proxy && proxy->hasCredentials ? toWide(proxy->password) : L"";
  auto offerProxyCredentials = [&] {
    if (proxy && proxy->hasCredentials)
      api.setCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, proxyUser.c_str(),
                         proxyPassword.c_str(), nullptr);
  };
  offerProxyCredentials();  // Basic is sent up front; a 407 below gets one more try
  for (int attempt = 0;; ++attempt) {
    if (!api.sendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return std::unexpected(GetLastError());
    if (!api.receiveResponse(h, nullptr)) return std::unexpected(GetLastError());
    DWORD status = 0, size = sizeof status;
    if (!api.queryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(GetLastError());
    if (status == 407 && attempt == 0 && proxy && proxy->hasCredentials) {
      offerProxyCredentials();
      continue;
    }
    return static_cast<int>(status);
  }
}

Result<HttpResponse> sendRequest(const HttpRequest& request) {
  if (Status refused = checkRequestHeaders(request); refused.failed()) return fail(refused.error());
  const WinHttpApi& api = winHttp();
  if (!api.open)
    return fail(requestError(request, "无法加载 winhttp.dll：" + windowsErrorText(api.loadError, "Windows error ")));
  Result<Url> url = parseUrl(request.url);
  if (!url) return fail(requestError(request, url.error().message));
  const ProxyEnv env = proxyEnvFromProcess();

  auto ex = std::make_shared<Exchange>(api, request);
  ex->startTimer();
  std::string method = request.method;
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  const Url origin = *url;
  for (int hop = 0;; ++hop) {
    Result<std::optional<ProxyServer>> proxy = proxyForUrl(*url, env);
    if (!proxy) return fail(requestError(request, proxy.error().message));
    std::expected<int, DWORD> status = sendHop(*ex, *url, *proxy, method, headers);
    if (!status) {
      const Error error = ex->failure(status.error());
      ex->close();
      return fail(error);
    }
    HINTERNET h = ex->current();
    std::optional<std::wstring> location =
        h ? queryString(api, h, WINHTTP_QUERY_LOCATION) : std::optional<std::wstring>();
    if (isRedirect(*status) && location) {
      if (hop >= 10) {
        ex->close();
        return fail(requestError(request, "重定向次数过多"));
      }
      Result<Url> next = resolveLocation(*url, fromWide(*location));
      if (!next) {
        ex->close();
        return fail(requestError(request, next.error().message));
      }
      if (*status == 303 && method != "HEAD") method = "GET";
      // Credentials stay with the origin they were meant for, and off plain http.
      if (next->host != origin.host || next->port != origin.port || next->scheme != origin.scheme) {
        std::erase_if(headers, [](const auto& h) { return asciiLower(h.first) == "authorization"; });
      }
      url = std::move(next);
      continue;
    }

    HttpResponse response;
    response.status = *status;
    if (h) {
      if (std::optional<std::wstring> raw = queryString(api, h, WINHTTP_QUERY_RAW_HEADERS_CRLF))
        response.headers = parseRawHeaders(*raw);
    }
    response.contentLength = contentLengthOf(response);
    ex->expectedBody = method == "HEAD" ? 0 : response.contentLength;
    if (method == "HEAD") ex->finished = true;
    response.body.read = [ex](std::span<char> buffer) -> BodyRead {
      if (ex->finished) return BodyRead{0, true, ok};
      Exchange::Calls calls(*ex);
      HINTERNET handle = ex->current();
      if (!handle || ex->pastDeadline()) return BodyRead{0, false, ex->failure(ERROR_WINHTTP_TIMEOUT)};
      // The idle limit alone was set with the request; a deadline shrinks the wait as it nears.
      if (ex->deadline) {
        DWORD ms = ex->receiveMs();
        ex->api.setOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      }
      DWORD got = 0;
      const DWORD want = buffer.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(buffer.size());
      if (!ex->api.readData(handle, buffer.data(), want, &got)) return BodyRead{0, false, ex->failure(GetLastError())};
      if (got > 0) {
        ex->receivedBody += got;
        return BodyRead{got, false, ok};
      }
      ex->finished = true;
      if (ex->expectedBody >= 0 && ex->receivedBody < ex->expectedBody) {
        char text[160];
        std::snprintf(text, sizeof text, "连接在收到 %lld 字节后中断（应为 %lld 字节）",
                      static_cast<long long>(ex->receivedBody), static_cast<long long>(ex->expectedBody));
        return BodyRead{0, false, requestError(ex->request, text)};
      }
      return BodyRead{0, true, ok};
    };
    // Only the thread that reads the body may close it (the download's parts do).
    response.body.close = [ex] { ex->close(); };
    return response;
  }
}

}  // namespace

HttpTransport winHttpTransport() { return sendRequest; }

int winHttpHandlesClosedInUse() { return closedInUse.load(); }

}  // namespace tw
