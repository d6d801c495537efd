// A request with an overall time limit, on an asynchronous WinHTTP session. The calling thread
// starts each step (send, headers, data available, read) and waits for its completion until
// the limit; at the limit it closes the request handle, which Microsoft's page for
// WinHttpCloseHandle allows for an asynchronous request in progress, and waits for the handle's
// last notification before it lets go of what the notifications write into.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "relay/http.h"
#include "relay/winhttp.h"

namespace tw {

namespace {

// How long a close waits for the handle's last notification: after a finished step it comes at
// once; after a step cut at the limit, Windows sends it as soon as the step is cancelled, Wine's
// WinHTTP only once the step has ended by itself, which WinHTTP's own time-outs (the limit plus
// kOwnTimeoutMargin) bound. The wait keeps the limit's promise; nothing the notifications touch
// is freed before that notification anyway, since WinHTTP holds its own reference (Completion).
constexpr std::chrono::milliseconds kClosingWait{2000};
constexpr std::chrono::milliseconds kClosingWaitAtLimit{200};
constexpr std::chrono::milliseconds kOwnTimeoutMargin{1000};

// What one request handle shares with WinHTTP's notifications, which may come on any thread and
// inside the call that started them. WinHTTP holds one reference through the handle's context
// value and drops it at HANDLE_CLOSING, its last notification for the handle: the state, and
// the buffer WinHttpReadData fills, outlive every notification whatever the caller does.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;  // a started step has not completed yet
  DWORD notice = 0;      // the completion that ended the last step
  DWORD error = 0;       // its error code, for REQUEST_ERROR
  DWORD count = 0;       // bytes available or read
  bool closing = false;  // HANDLE_CLOSING arrived
  std::vector<char> buffer;
};

using Anchor = std::shared_ptr<Completion>;  // what the context value points at

std::atomic<int> closedAtLimit{0};
std::atomic<int> contextsHeld{0};  // anchors WinHTTP has not given back with HANDLE_CLOSING

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // Session and connection handles carry no context: their notifications are not ours to read.
  if (context == 0) return;
  auto* anchor = reinterpret_cast<Anchor*>(context);
  Anchor state = *anchor;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {  // no more notifications with it
    delete anchor;
    --contextsHeld;
  }
  {
    std::lock_guard lock(state->mutex);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        state->closing = true;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        state->count = info ? *static_cast<const DWORD*>(info) : 0;
        [[fallthrough]];
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        state->notice = status;
        state->pending = false;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state->count = length;
        state->notice = status;
        state->pending = false;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state->error = info ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        state->notice = status;
        state->pending = false;
        break;
      default:
        return;
    }
  }
  state->changed.notify_all();
}

// One request from the first hop to the closed body; every call on it comes from the thread that
// sent it and then reads its body.
class AsyncExchange {
 public:
  AsyncExchange(const WinHttpApi& api, const HttpRequest& r)
      : api_(api), request_(r), deadline_(HttpClock::now() + *r.timeLimit), idle_(r.idleLimit) {
    request_.headers.clear();  // never kept: an error text must not be able to reach the key
  }
  ~AsyncExchange() { close(); }
  AsyncExchange(const AsyncExchange&) = delete;
  AsyncExchange& operator=(const AsyncExchange&) = delete;

  HINTERNET handle() const { return handle_.get(); }
  Error failure(DWORD code) const { return winHttpFailure(request_, code, expired_); }

  std::expected<int, DWORD> sendHop(const Url& url, const std::optional<ProxyServer>& proxy, const std::string& method,
                                    const HeaderList& headers);
  BodyRead read(std::span<char> buffer);

  // Closes the request handle, waits for its last notification, then closes its parents.
  void close(std::chrono::milliseconds wait = kClosingWait) {
    if (handle_) {
      if (callsUnderWay_ > 0) ++winHttpClosedInUse;
      handle_.reset();
      if (anchored_) {
        std::unique_lock lock(state_->mutex);
        (void)state_->changed.wait_for(lock, wait, [&] { return state_->closing; });  // bounded either way
      }
    }
    anchored_ = false;
    connection_.reset();
    session_.reset();
  }

  void expectBody(int64_t length, bool head) {
    expectedBody_ = head ? 0 : length;
    finished_ = head;
  }

 private:
  // Starts one step and waits for its completion: the bytes it reports, or an error code. At the
  // deadline (or the idle limit) the request is closed and the answer is a time-out.
  template <class Start>
  std::expected<DWORD, DWORD> step(Start start) {
    if (!handle_) return std::unexpected(DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    {
      std::lock_guard lock(state_->mutex);
      state_->pending = true;
      state_->count = 0;
    }
    HttpClock::time_point until = deadline_;
    if (idle_ && HttpClock::now() + *idle_ < until) until = HttpClock::now() + *idle_;
    BOOL started = FALSE;
    DWORD startError = 0;
    {
      Calls calls(*this);
      armOwnTimeouts(until);
      started = start(handle_.get());
      startError = started ? 0 : GetLastError();
    }
    std::unique_lock lock(state_->mutex);
    if (!started) {
      state_->pending = false;
      return std::unexpected(startError);
    }
    if (!state_->changed.wait_until(lock, until, [&] { return !state_->pending; })) {
      lock.unlock();
      expired_ = true;
      ++closedAtLimit;
      close(kClosingWaitAtLimit);
      return std::unexpected(DWORD(ERROR_WINHTTP_TIMEOUT));
    }
    if (state_->notice == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return std::unexpected(state_->error);
    return state_->count;
  }

  std::expected<int, DWORD> sendAndReceive();

  // WinHTTP's own time-outs, a little past the wait: they end a step that a close could not
  // interrupt (Wine), never one that the close at the limit would have ended first.
  void armOwnTimeouts(HttpClock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - HttpClock::now()) + kOwnTimeoutMargin;
    const int ms = static_cast<int>(left.count() > 1 ? left.count() : 1);
    api_.setTimeouts(handle_.get(), ms, ms, ms, ms);
    DWORD responseMs = static_cast<DWORD>(ms);
    api_.setOption(handle_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
  }

  class Calls {
   public:
    explicit Calls(AsyncExchange& ex) : ex_(ex) { ++ex_.callsUnderWay_; }
    ~Calls() { --ex_.callsUnderWay_; }
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

   private:
    AsyncExchange& ex_;
  };

  const WinHttpApi& api_;
  HttpRequest request_;  // method and URL for error texts
  HttpClock::time_point deadline_;
  std::optional<std::chrono::milliseconds> idle_;
  InternetHandle session_, connection_, handle_;
  std::shared_ptr<Completion> state_;
  bool anchored_ = false;  // WinHTTP holds a reference to state_ through the handle's context
  DWORD_PTR context_ = 0;
  bool expired_ = false;
  int callsUnderWay_ = 0;
  int64_t expectedBody_ = -1;
  int64_t receivedBody_ = 0;
  bool finished_ = false;
};

std::expected<int, DWORD> AsyncExchange::sendHop(const Url& url, const std::optional<ProxyServer>& proxy,
                                                  const std::string& method, const HeaderList& headers) {
  close();
  if (expired_ || HttpClock::now() >= deadline_) {
    expired_ = true;
    return std::unexpected(DWORD(ERROR_WINHTTP_TIMEOUT));
  }
  const std::wstring proxyName = proxyNameFor(proxy);
  session_.reset(api_.open(L"Tarnwell/1.0", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                           proxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                           WINHTTP_FLAG_ASYNC));
  if (!session_) return std::unexpected(GetLastError());
  // Set on the session before the request exists, so that the request inherits it.
  if (api_.setStatusCallback(session_.get(), onStatus,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                             0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return std::unexpected(GetLastError());
  connection_.reset(api_.connect(session_.get(), toWide(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (!connection_) return std::unexpected(GetLastError());
  handle_.reset(api_.openRequest(connection_.get(), toWide(method).c_str(), toWide(url.target).c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!handle_) return std::unexpected(GetLastError());

  state_ = std::make_shared<Completion>();
  auto anchor = std::make_unique<Anchor>(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(anchor.get());
  if (!api_.setOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    return std::unexpected(GetLastError());  // no notification can name the anchor: it dies here
  (void)anchor.release();  // HANDLE_CLOSING deletes it
  ++contextsHeld;
  anchored_ = true;
  context_ = context;

  HINTERNET h = handle_.get();
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  api_.setOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  const std::wstring block = headerBlock(headers);
  if (!block.empty() &&
      !api_.addRequestHeaders(h, block.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return std::unexpected(GetLastError());

  const std::wstring proxyUser = proxy && proxy->hasCredentials ? toWide(proxy->user) : L"";
  const std::wstring proxyPassword = proxy && proxy->hasCredentials ? toWide(proxy->password) : L"";
  auto offerProxyCredentials = [&] {
    if (proxy && proxy->hasCredentials)
      api_.setCredentials(h, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, proxyUser.c_str(),
                          proxyPassword.c_str(), nullptr);
  };
  offerProxyCredentials();  // Basic is sent up front; a 407 below gets one more try
  for (int attempt = 0;; ++attempt) {
    std::expected<int, DWORD> status = sendAndReceive();
    if (!status || *status != 407 || attempt > 0 || !proxy || !proxy->hasCredentials) return status;
    // The same handle may send again only once the answer before was read to its end.
    std::vector<char> sink(8192);
    for (;;) {
      const BodyRead r = read(sink);
      if (r.error.failed()) return std::unexpected(DWORD(ERROR_WINHTTP_CONNECTION_ERROR));
      if (r.end) break;
    }
    finished_ = false;
    receivedBody_ = 0;
    offerProxyCredentials();
  }
}

std::expected<int, DWORD> AsyncExchange::sendAndReceive() {
  const WinHttpApi& api = api_;
  if (std::expected<DWORD, DWORD> sent = step([&](HINTERNET h) {
        // The same context again: the one given here is the one notifications carry.
        return api.sendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context_);
      });
      !sent)
    return std::unexpected(sent.error());
  if (std::expected<DWORD, DWORD> headers = step([&](HINTERNET h) { return api.receiveResponse(h, nullptr); });
      !headers)
    return std::unexpected(headers.error());
  DWORD status = 0, size = sizeof status;
  if (!api.queryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(GetLastError());
  return static_cast<int>(status);
}

BodyRead AsyncExchange::read(std::span<char> buffer) {
  if (finished_) return BodyRead{0, true, ok};
  if (buffer.empty()) return BodyRead{0, false, ok};
  const WinHttpApi& api = api_;
  std::expected<DWORD, DWORD> available = step([&](HINTERNET h) { return api.queryDataAvailable(h, nullptr); });
  if (!available) return BodyRead{0, false, failure(available.error())};
  DWORD got = 0;
  if (*available > 0) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>({buffer.size(), *available, 1u << 20}));
    state_->buffer.resize(want);  // no step is under way: WinHTTP holds no pointer into it
    char* into = state_->buffer.data();
    std::expected<DWORD, DWORD> read = step([&](HINTERNET h) { return api.readData(h, into, want, nullptr); });
    if (!read) return BodyRead{0, false, failure(read.error())};
    got = *read < want ? *read : want;
    std::copy_n(state_->buffer.data(), got, buffer.data());
  }
  if (got > 0) {
    receivedBody_ += got;
    return BodyRead{got, false, ok};
  }
  finished_ = true;
  if (expectedBody_ >= 0 && receivedBody_ < expectedBody_) {
    char text[160];
    std::snprintf(text, sizeof text, "连接在收到 %lld 字节后中断（应为 %lld 字节）", static_cast<long long>(receivedBody_),
                  static_cast<long long>(expectedBody_));
    return BodyRead{0, false, requestError(request_, text)};
  }
  return BodyRead{0, true, ok};
}

}  // namespace

int winHttpRequestsClosedAtLimit() { return closedAtLimit.load(); }

int winHttpContextsHeld() { return contextsHeld.load(); }

Result<HttpResponse> sendAsynchronous(const HttpRequest& request) {
  auto ex = std::make_shared<AsyncExchange>(winHttp(), request);
  const HopSender hops{
      [&](const Url& url, const std::optional<ProxyServer>& proxy, const std::string& method,
          const HeaderList& headers) { return ex->sendHop(url, proxy, method, headers); },
      [&] { return ex->handle(); },
      [&](DWORD code) { return ex->failure(code); },
  };
  Result<FinalHop> final = followRedirects(request, hops);
  if (!final) return fail(final.error());

  HttpResponse response;
  response.status = final->status;
  if (ex->handle()) readResponseHeaders(winHttp(), ex->handle(), response);
  ex->expectBody(response.contentLength, final->method == "HEAD");
  response.body.read = [ex](std::span<char> buffer) { return ex->read(buffer); };
  response.body.close = [ex] { ex->close(); };
  return response;
}

}  // namespace tw
