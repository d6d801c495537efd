// What the two WinHTTP transports share: the library, loaded from System32 at run time so that
// the import table names only KnownDLLs; its handles; its error texts; the walk over redirects
// and the reading of an answer's headers. Only the transports' own sources include it.
//
// Redirects are followed here rather than by WinHTTP, so that every hop gets its own proxy choice
// and the key never follows a redirect to another host or down to plain http.
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_handle.h"
#include "relay/http.h"
#include "relay/proxy.h"
#include "relay/url.h"

namespace tw {

struct WinHttpApi {
  HMODULE module = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) openRequest = nullptr;
  decltype(&WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
  decltype(&WinHttpSendRequest) sendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
  decltype(&WinHttpReadData) readData = nullptr;
  decltype(&WinHttpCloseHandle) closeHandle = nullptr;
  decltype(&WinHttpSetOption) setOption = nullptr;
  decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&WinHttpSetCredentials) setCredentials = nullptr;
  decltype(&WinHttpSetStatusCallback) setStatusCallback = nullptr;
  DWORD loadError = 0;
};

// Loaded once; `open` is null when the library or one of its functions is missing.
const WinHttpApi& winHttp();

// A session, connection or request handle, given back through the loaded module's own function.
bool closeInternetHandle(HINTERNET h);
using InternetHandle = UniqueAny<HINTERNET, closeInternetHandle, 0>;

using HttpClock = std::chrono::steady_clock;
constexpr DWORD kWsaTimedOut = 10060;  // what Wine's WinHTTP reports for a receive time-out

// The system's text for a WinHTTP error, or Windows' English one where the module has none.
std::string winHttpErrorText(DWORD code, HMODULE module);

// "METHOD URL: <what to do><Windows' text>"; codes that mean the time ran out read as a time-out.
Error winHttpFailure(const HttpRequest& request, DWORD code, bool pastDeadline);

// Request handles closed while a call on them was under way on some thread. Microsoft's page for
// WinHttpCloseHandle: once closed, a handle must not be used by any thread; its value may
// already name another request. Any count above 0 is a fault.
extern std::atomic<int> winHttpClosedInUse;

// A header value as WinHTTP answers it; nullopt when absent.
std::optional<std::wstring> queryHeaderText(const WinHttpApi& api, HINTERNET h, DWORD query);

// Status already known: the headers in the order received and the content length.
void readResponseHeaders(const WinHttpApi& api, HINTERNET h, HttpResponse& response);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a transport gives the redirect walk: one hop sent (its status, or the system's error
// code), the request handle that hop answered on, and the error text for a code.
struct HopSender {
  std::function<std::expected<int, DWORD>(const Url& url, const std::optional<ProxyServer>& proxy,
                                          const std::string& method, const HeaderList& headers)>
      send;
  std::function<HINTERNET()> current;
  std::function<Error(DWORD)> failure;
};

struct FinalHop {
  int status = 0;
  std::string method;  // a 303 turns the method into GET
};

// Sends the request and follows up to ten redirects, each hop with its own proxy choice; the
// Authorization header stays with the origin it was meant for.
Result<FinalHop> followRedirects(const HttpRequest& request, const HopSender& hops);

// The request with an overall time limit, on an asynchronous session: at the limit its handle is
// closed, which WinHTTP allows for asynchronous requests only.
Result<HttpResponse> sendAsynchronous(const HttpRequest& request);

// The name WinHttpOpen takes for a hop's proxy ("host:port").
std::wstring proxyNameFor(const std::optional<ProxyServer>& proxy);

// The request's headers as one block for WinHttpAddRequestHeaders.
std::wstring headerBlock(const HeaderList& headers);

}  // namespace tw

#endif
