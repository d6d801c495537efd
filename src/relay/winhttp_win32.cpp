/*
 * Loads winhttp.dll at run time and holds what the synchronous and asynchronous senders share: the
 * redirect loop, header parsing and error texts. winHttp() builds one function table on first use,
 * and sendRequest tests its open slot before either sender runs. Each sender hands followRedirects
 * three callbacks, which send a hop, give its handle and word a failure. The last hop's handle
 * stays open afterwards, so that the sender can pass it to readResponseHeaders and then read the
 * body.
 */
#include "relay/winhttp.h"

#include <climits>

#include "base/text.h"
#include "base/win32.h"
#include "relay/failure_words.h"

namespace tw {

namespace {

template <class F>
bool bind(HMODULE module, F& slot, const char* name) {
  // F is deduced from the slot, so each function's type comes from the table itself. False stops
  // the && chain in winHttp().
  slot = systemFunction<F>(module, name);
  return slot != nullptr;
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

// Walks from one CRLF to the next, keeping order and repeated names. "HTTP/1.1 200 OK\r\nA:
// b\r\n\r\n" gives the single pair A and b: the blank line at the end has no colon and adds
// nothing.
std::vector<std::pair<std::string, std::string>> parseRawHeaders(const std::wstring& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string text = fromWide(raw);
  size_t start = text.find("\r\n");  // skips the status line
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    // Splits at the first colon only, so a value such as a URL keeps its own. A line without a
    // name is dropped.
    if (colon != std::string::npos && colon > 0)
      headers.emplace_back(line.substr(0, colon), trimSpace(line.substr(colon + 1)));
    // Leaves start on the line's CRLF, which the next pass steps over; npos ends the loop.
    start = end;
  }
  return headers;
}

// The length the body readers check against, or -1 for unknown, which turns off their check for a
// body cut short. Transfer-Encoding wins over Content-Length, since the body is then framed by its
// coding.
int64_t contentLengthOf(const HttpResponse& response) {
  if (response.header("Transfer-Encoding")) return -1;
  const std::optional<std::string> value = response.header("Content-Length");
  if (!value || value->empty()) return -1;
  int64_t n = 0;
  for (char c : *value) {
    // Tested before multiplying, so n * 10 + 9 cannot overflow: n may be at most
    // 922337203685477579 here. A sign, a space or a list such as "5, 5" makes the length unknown
    // too.
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Other 3xx codes, 304 among them, go back to the caller as final answers.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// Atomic because exchanges on different threads share this one count.
std::atomic<int> winHttpClosedInUse{0};

// The static is initialised once even if several threads arrive together. The module is not freed
// here, so the pointers stay usable.
const WinHttpApi& winHttp() {
  static const WinHttpApi api = [] {
    WinHttpApi a;
    // Searches System32 only, so a winhttp.dll beside the program is not picked up.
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
                     bind(a.module, a.queryDataAvailable, "WinHttpQueryDataAvailable") &&
                     bind(a.module, a.readData, "WinHttpReadData") &&
                     bind(a.module, a.closeHandle, "WinHttpCloseHandle") &&
                     bind(a.module, a.setOption, "WinHttpSetOption") &&
                     bind(a.module, a.setTimeouts, "WinHttpSetTimeouts") &&
                     bind(a.module, a.setCredentials, "WinHttpSetCredentials") &&
                     bind(a.module, a.setStatusCallback, "WinHttpSetStatusCallback");
    if (!all) {
      a.loadError = GetLastError();
      // A null open is the one sign of an unusable table; slots bound before the missing one stay
      // filled.
      a.open = nullptr;
    }
    return a;
  }();
  return api;
}

bool closeInternetHandle(HINTERNET h) { return winHttp().closeHandle(h) != FALSE; }

std::string winHttpErrorText(DWORD code, HMODULE module) {
  std::string text = windowsErrorText(code, "Windows error ", module);
  // The fallback prefix marks a code without a system text; a code missing from the table as well
  // keeps that prefixed text.
  if (!startsWith(text, "Windows error ")) return text;
  for (const auto& [known, english] : kWinHttpTexts)
    if (known == code) return english;
  return text;
}

Error winHttpFailure(const HttpRequest& request, DWORD code, bool pastDeadline) {
  // Done before both lookups, so that the words and the text describe the same code. A cancelled
  // operation is what a read reports once its handle is closed.
  if (pastDeadline || code == ERROR_WINHTTP_OPERATION_CANCELLED || code == kWsaTimedOut) code = ERROR_WINHTTP_TIMEOUT;
  return requestError(request, winHttpFailureWords(code) + winHttpErrorText(code, winHttp().module));
}

// Asks twice: first without a buffer, for the size, then for the text. A header that is absent
// fails with another error and gives nullopt.
std::optional<std::wstring> queryHeaderText(const WinHttpApi& api, HINTERNET h, DWORD query) {
  DWORD bytes = 0;
  api.queryHeaders(h, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!api.queryHeaders(h, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // On success the count no longer includes the terminator. For "/a" the first call asks for 6
  // bytes and the second reports 4, leaving 2 characters.
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

void readResponseHeaders(const WinHttpApi& api, HINTERNET h, HttpResponse& response) {
  if (std::optional<std::wstring> raw = queryHeaderText(api, h, WINHTTP_QUERY_RAW_HEADERS_CRLF))
    response.headers = parseRawHeaders(*raw);
  // Must follow the parsing, as it looks the length up in response.headers.
  response.contentLength = contentLengthOf(response);
}

// Carries host and port only; the senders pass the credentials separately through setCredentials.
std::wstring proxyNameFor(const std::optional<ProxyServer>& proxy) {
  return proxy ? toWide(hostPort(Url{"http", "", "", false, proxy->host, proxy->port, "/"})) : L"";
}

// No headers give an empty block, which the senders test to skip addRequestHeaders.
std::wstring headerBlock(const HeaderList& headers) {
  std::wstring block;
  for (const auto& [name, value] : headers) block += toWide(name) + L": " + toWide(value) + L"\r\n";
  return block;
}

Result<FinalHop> followRedirects(const HttpRequest& request, const HopSender& hops) {
  Result<Url> url = parseUrl(request.url);
  if (!url) return fail(requestError(request, url.error().message));
  const ProxyEnv env = proxyEnvFromProcess();
  std::string method = request.method;
  HeaderList headers = request.headers;
  // Later hops are compared with this first address, not with the one before. A header once
  // dropped is not restored if a redirect leads back here.
  const Url origin = *url;
  for (int hop = 0;; ++hop) {
    // Chosen again for each hop, since a redirect may lead to a host with another proxy or none.
    Result<std::optional<ProxyServer>> proxy = proxyForUrl(*url, env);
    if (!proxy) return fail(requestError(request, proxy.error().message));
    std::expected<int, DWORD> status = hops.send(*url, *proxy, method, headers);
    if (!status) return fail(hops.failure(status.error()));
    // Location has to be read now: the next send starts by closing this handle.
    HINTERNET h = hops.current();
    std::optional<std::wstring> location =
        h ? queryHeaderText(winHttp(), h, WINHTTP_QUERY_LOCATION) : std::optional<std::wstring>();
    // A redirect status without a Location is a final answer too. The method goes along because it
    // may have changed, and HEAD tells the sender to expect no body.
    if (!isRedirect(*status) || !location) return FinalHop{*status, method};
    // hop counts from 0, so ten redirects are followed and an eleventh fails.
    if (hop >= 10) return fail(requestError(request, "重定向次数过多"));
    Result<Url> next = resolveLocation(*url, fromWide(*location));
    if (!next) return fail(requestError(request, next.error().message));
    // The other redirect codes repeat the method unchanged, 301 and 302 included.
    if (*status == 303 && method != "HEAD") method = "GET";
    // Credentials stay with the origin they were meant for, and off plain http.
    if (next->host != origin.host || next->port != origin.port || next->scheme != origin.scheme)
      std::erase_if(headers, [](const auto& h) { return asciiLower(h.first) == "authorization"; });
    url = std::move(next);
  }
}

}  // namespace tw
