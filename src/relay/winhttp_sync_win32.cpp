// WinHTTP behind the transport seam. A request with an overall time limit (the key check) runs
// on an asynchronous session (winhttp_async_win32.cpp); every other request (the download) runs
// synchronously here, on the thread that reads its body.
#include <climits>
#include <cstdio>
#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "relay/http.h"
#include "relay/winhttp.h"

namespace tw {

namespace {

// One synchronous request from the first hop to the closed body. Microsoft's page for
// WinHttpCloseHandle forbids closing a synchronous request while a call on it is under way, so
// every call and the close come from the one thread that reads the body; per-call time-outs
// bound each wait instead.
struct Exchange {
  const WinHttpApi& api;
  HttpRequest request;  // method and URL for error texts
  std::optional<std::chrono::milliseconds> idle;

  InternetHandle session, connection, handle;
  int64_t expectedBody = -1;
  int64_t receivedBody = 0;
  bool finished = false;
  std::atomic<int> callsUnderWay{0};  // on the request handle, by any thread

  Exchange(const WinHttpApi& a, const HttpRequest& r) : api(a), request(r), idle(r.idleLimit) {
    request.headers.clear();  // never kept: an error text must not be able to reach the key
  }
  ~Exchange() { close(); }

  void close() {
    if (handle && callsUnderWay.load() > 0) ++winHttpClosedInUse;
    handle.reset();
    connection.reset();
    session.reset();
  }

  // 0 means no limit to WinHTTP.
  DWORD receiveMs() const { return idle ? static_cast<DWORD>(idle->count() > 0 ? idle->count() : 1) : 0; }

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

  Error failure(DWORD code) const { return winHttpFailure(request, code, false); }
};

// Opens the handles of one hop and sends it; the status comes back, or the system's error code.
std::expected<int, DWORD> sendHop(Exchange& ex, const Url& url, const std::optional<ProxyServer>& proxy,
                                  const std::string& method, const HeaderList& headers) {
  const WinHttpApi& api = ex.api;
  ex.close();
  const std::wstring proxyName = proxyNameFor(proxy);
  ex.session.reset(api.open(L"Tarnwell/1.0", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                            proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!ex.session) return std::unexpected(GetLastError());
  ex.connection.reset(api.connect(ex.session.get(), toWide(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (!ex.connection) return std::unexpected(GetLastError());
  ex.handle.reset(api.openRequest(ex.connection.get(), toWide(method).c_str(), toWide(url.target).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!ex.handle) return std::unexpected(GetLastError());

  Exchange::Calls calls(ex);
  HINTERNET h = ex.handle.get();
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  api.setOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  const int connectMs = 60000;
  const int receiveMs = static_cast<int>(ex.receiveMs());
  api.setTimeouts(h, 0, connectMs, connectMs, receiveMs);
  DWORD responseMs = static_cast<DWORD>(receiveMs == 0 ? INFINITE : receiveMs);
  api.setOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);

  const std::wstring block = headerBlock(headers);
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

Result<HttpResponse> sendSynchronous(const HttpRequest& request) {
  auto ex = std::make_shared<Exchange>(winHttp(), request);
  const HopSender hops{
      [&](const Url& url, const std::optional<ProxyServer>& proxy, const std::string& method,
          const HeaderList& headers) { return sendHop(*ex, url, proxy, method, headers); },
      [&] { return ex->handle.get(); },
      [&](DWORD code) { return ex->failure(code); },
  };
  Result<FinalHop> final = followRedirects(request, hops);
  if (!final) return fail(final.error());

  HttpResponse response;
  response.status = final->status;
  if (ex->handle) readResponseHeaders(ex->api, ex->handle.get(), response);
  const bool head = final->method == "HEAD";
  ex->expectedBody = head ? 0 : response.contentLength;
  ex->finished = head;
  response.body.read = [ex](std::span<char> buffer) -> BodyRead {
    if (ex->finished) return BodyRead{0, true, ok};
    Exchange::Calls calls(*ex);
    HINTERNET handle = ex->handle.get();
    if (!handle) return BodyRead{0, false, ex->failure(ERROR_WINHTTP_OPERATION_CANCELLED)};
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

Result<HttpResponse> sendRequest(const HttpRequest& request) {
  if (Status refused = checkRequestHeaders(request); refused.failed()) return fail(refused.error());
  const WinHttpApi& api = winHttp();
  if (!api.open)
    return fail(requestError(request, "无法加载 winhttp.dll：" + windowsErrorText(api.loadError, "Windows error ")));
  return request.timeLimit ? sendAsynchronous(request) : sendSynchronous(request);
}

}  // namespace

HttpTransport winHttpTransport() { return sendRequest; }

int winHttpHandlesClosedInUse() { return winHttpClosedInUse.load(); }

}  // namespace tw
