// An in-memory download server behind the HttpTransport seam, with the faults the download
// code must survive, and a progress window that records what it was told.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/http.h"
#include "ui/dialogs.h"

namespace tw::testing {

// What happens to one GET answer, taken in the order the GETs arrive.
struct AnswerFault {
  bool noAnswer = false;             // the request gets no answer at all
  int status = 0;                    // answered with this status and a small body instead
  std::optional<size_t> cutAfter;    // the body fails after this many bytes
  std::string reason = "connection reset by peer";
};

struct FakeServer {
  std::string content;
  int headStatus = 200;
  std::optional<std::string> acceptRanges = "bytes";
  bool sendLength = true;         // HEAD and whole GET announce the length
  bool probeFails = false;        // HEAD gets no answer at all
  int headFailures = 0;           // this many HEADs get no answer before one is answered
  int getStatus = 200;            // whole GET
  bool ignoreRange = false;       // 200 with the whole body to ranged requests
  std::map<int64_t, int> partStatus;   // first offset -> status
  std::optional<int64_t> shortPart;    // first offset of a part whose body stops halfway
  std::optional<int64_t> misplacedPart;
  std::optional<int64_t> overlongPart; // body runs 10 bytes past the range
  std::optional<int64_t> otherTotalPart;  // Content-Range names a total one byte larger
  std::optional<int64_t> starTotalPart;   // Content-Range names the total "*"
  std::optional<std::string> etag, lastModified;  // validators of every answer
  std::optional<std::string> date;                // the Date of every answer
  std::optional<std::string> partEtag, partLastModified;  // validators of 206 answers (a server ignoring If-Range)
  bool rotateEtag = false;        // every answer names a new strong ETag (CDN nodes tagging alike bytes differently)
  bool honourIfRange = true;      // a stale If-Range gets the whole file (200), as RFC 9110 has it
  std::deque<AnswerFault> faults; // consumed one per GET
  std::optional<int64_t> byteBudget;  // after this many body bytes in all, answers are cut and requests refused
  std::optional<std::string> getBody;     // whole GET serves these bytes instead (a changed file)
  std::optional<int64_t> getLength;       // whole GET announces this length (-1: none, chunked)
  std::optional<size_t> failReadAfter; // whole GET: the read fails after this many bytes
  size_t chunk = 65536;
  std::chrono::milliseconds readDelay{0};
  // Per-client connection limit (nginx limit_conn): a ranged GET while this many bodies are open
  // is answered busyStatus, with Retry-After when given.
  std::optional<int> connectionLimit;
  int busyStatus = 503;
  std::optional<std::string> busyRetryAfter;
  // A read of a ranged body starting here blocks until an answer from partStatus has gone out and
  // `stalledFor` has passed after it, then fails as WinHTTP's receive time-out does (a server
  // gone silent while another part is turned away).
  std::optional<int64_t> stalledPart;
  std::chrono::milliseconds stalledFor{0};

  // How the download treats the answers: each body must be closed by the thread that reads it,
  // and never read again once closed (a closed WinHTTP handle may already name another request).
  std::atomic<int> foreignCloses{0};
  std::atomic<int> readsAfterClose{0};
  std::atomic<int> openBodies{0};
  std::atomic<int> busyAnswers{0};
  std::atomic<bool> partStatusSent{false};
  std::atomic<bool> stallStarted{false};

  std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::atomic<int64_t> served{0};  // body bytes handed out by every answer together
  int answers = 0;
  std::function<void(const std::string&)> noteHook;  // e.g. into the window's log, for closing order
  std::function<void()> readGate;  // called before every body read, on the reading thread

  void note(const std::string& e) {
    if (noteHook) noteHook(e);
  }

  // The bytes a budget still allows; a budget only ever shrinks.
  size_t take(size_t want) {
    if (!byteBudget) return want;
    std::lock_guard lock(mutex);
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), std::max<int64_t>(*byteBudget, 0)));
    *byteBudget -= static_cast<int64_t>(n);
    return n;
  }

  struct BodyOwner {
    std::mutex mutex;
    std::thread::id reader;
    bool closed = false;
    bool counted = false;  // holds one of the open connections
  };

  HttpBody bodyOf(std::string data, std::optional<size_t> failAfter = std::nullopt,
                  std::string reason = "connection reset by peer", bool holdsConnection = false,
                  bool stalls = false) {
    auto pos = std::make_shared<size_t>(0);
    auto owner = std::make_shared<BodyOwner>();
    owner->counted = holdsConnection;
    HttpBody body;
    body.read = [this, data = std::move(data), failAfter, pos, reason, owner, stalls](std::span<char> buf) -> BodyRead {
      {
        std::lock_guard lock(owner->mutex);
        if (owner->closed) ++readsAfterClose;
        owner->reader = std::this_thread::get_id();
      }
      if (readGate) readGate();
      if (stalls) {
        stallStarted = true;
        for (int i = 0; i < 5000 && !partStatusSent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(stalledFor);
        return BodyRead{0, false, makeError("The operation timed out")};
      }
      if (readDelay.count()) std::this_thread::sleep_for(readDelay);
      size_t limit = failAfter ? std::min(*failAfter, data.size()) : data.size();
      const size_t want = std::min({buf.size(), chunk, limit - *pos});
      const size_t n = take(want);
      std::copy_n(data.data() + *pos, n, buf.data());
      *pos += n;
      served += static_cast<int64_t>(n);
      if (n < want) return BodyRead{n, false, makeError("connection reset by peer")};
      if (failAfter && *pos >= limit) return BodyRead{n, false, makeError(reason)};
      return BodyRead{n, *pos == data.size(), ok};
    };
    body.close = [this, owner] {
      {
        std::lock_guard lock(owner->mutex);
        if (owner->reader != std::thread::id() && owner->reader != std::this_thread::get_id()) ++foreignCloses;
        if (!owner->closed && owner->counted) --openBodies;
        owner->closed = true;
      }
      note("body.close");
    };
    return body;
  }

  void addValidators(HttpResponse& resp) {
    if (rotateEtag) {
      std::lock_guard lock(mutex);
      resp.headers.emplace_back("ETag", "\"r" + std::to_string(++answers) + "\"");
    } else if (etag) {
      resp.headers.emplace_back("ETag", *etag);
    }
    if (lastModified) resp.headers.emplace_back("Last-Modified", *lastModified);
    if (date) resp.headers.emplace_back("Date", *date);
  }

  // RFC 9110: a range is served only when If-Range matches strongly: the current strong ETag, or
  // the date when the file has no ETag. A weak tag, or a date while there is a tag, never matches.
  bool ifRangeMatches(const std::string& sent) const {
    if (rotateEtag) return false;
    if (etag) return sent == *etag && sent.rfind("W/", 0) != 0;
    return lastModified && sent == *lastModified;
  }

  Result<HttpResponse> answer(const HttpRequest& r) {
    std::optional<AnswerFault> fault;
    bool busy = false;
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      if (r.method == "HEAD" && headFailures > 0) {
        --headFailures;
        return fail(makeError("HEAD: connection refused"));
      }
      if (r.method == "GET" && connectionLimit) {
        busy = openBodies.load() >= *connectionLimit;
        if (!busy) ++openBodies;  // given back when the answer is closed
      }
      if (r.method == "GET" && !faults.empty()) {
        fault = faults.front();
        faults.pop_front();
      }
      if (r.method == "GET" && byteBudget && *byteBudget <= 0) return fail(makeError("GET: connection refused"));
    }
    HttpResponse resp;
    const int64_t size = static_cast<int64_t>(content.size());
    if (r.method == "HEAD") {
      if (probeFails) return fail(makeError("HEAD: connection refused"));
      resp.status = headStatus;
      if (acceptRanges) resp.headers.emplace_back("Accept-Ranges", *acceptRanges);
      addValidators(resp);
      resp.contentLength = sendLength ? size : -1;
      return resp;
    }
    // Answers without a body of the file give their connection back at once.
    struct GiveBack {
      std::atomic<int>& open;
      bool armed;
      ~GiveBack() {
        if (armed) --open;
      }
    } giveBack{openBodies, r.method == "GET" && connectionLimit && !busy};
    const bool holds = giveBack.armed;
    if (busy) {
      ++busyAnswers;
      resp.status = busyStatus;
      if (busyRetryAfter) resp.headers.emplace_back("Retry-After", *busyRetryAfter);
      resp.body = bodyOf("<html>busy</html>");
      return resp;
    }
    if (fault && fault->noAnswer) return fail(makeError("GET: " + fault->reason));
    if (fault && fault->status) {
      resp.status = fault->status;
      resp.body = bodyOf("<html>busy</html>");
      return resp;
    }
    const std::optional<size_t> cutAfter = fault ? fault->cutAfter : std::nullopt;
    const std::string cutReason = fault ? fault->reason : std::string();
    std::optional<std::string> range, ifRange;
    for (auto& [k, v] : r.headers) {
      if (k == "Range") range = v;
      if (k == "If-Range") ifRange = v;
    }
    if (range && ifRange && honourIfRange && !partEtag && !ifRangeMatches(*ifRange)) range.reset();
    if (!range || ignoreRange) {
      resp.status = getStatus;
      if (getStatus != 200) {
        resp.body = bodyOf("<html>error</html>");
        return resp;
      }
      const std::string& whole = getBody ? *getBody : content;
      addValidators(resp);
      resp.contentLength = getLength ? *getLength : sendLength ? static_cast<int64_t>(whole.size()) : -1;
      giveBack.armed = false;
      resp.body = cutAfter ? bodyOf(whole, cutAfter, cutReason, holds) : bodyOf(whole, failAfter(0), "connection reset by peer", holds);
      return resp;
    }
    long long first = 0, last = size - 1;
    std::sscanf(range->c_str(), "bytes=%lld-%lld", &first, &last);  // "bytes=N-" keeps last
    if (auto it = partStatus.find(first); it != partStatus.end()) {
      resp.status = it->second;
      resp.body = bodyOf("part failed");
      partStatusSent = true;
      return resp;
    }
    if (first >= size) {
      resp.status = 416;
      resp.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      resp.body = bodyOf("");
      return resp;
    }
    int64_t sendFirst = first, sendLast = std::min<int64_t>(last, size - 1);
    if (misplacedPart == first) sendFirst = first - 1, sendLast = last - 1;
    if (overlongPart == first) sendLast = last + 10;
    std::string data = content.substr(sendFirst, sendLast - sendFirst + 1);
    if (shortPart == first) data.resize(data.size() / 2);
    resp.status = 206;
    const std::string total = starTotalPart == first    ? std::string("*")
                              : otherTotalPart == first ? std::to_string(size + 1)
                                                        : std::to_string(size);
    resp.headers.emplace_back("Content-Range",
                              "bytes " + std::to_string(sendFirst) + "-" + std::to_string(sendLast) + "/" + total);
    if (partEtag || partLastModified) {
      if (partEtag) resp.headers.emplace_back("ETag", *partEtag);
      if (partLastModified) resp.headers.emplace_back("Last-Modified", *partLastModified);
    } else {
      addValidators(resp);
    }
    resp.contentLength = static_cast<int64_t>(data.size());
    giveBack.armed = false;
    resp.body = bodyOf(std::move(data), cutAfter, cutReason.empty() ? "connection reset by peer" : cutReason, holds,
                       stalledPart == first);
    return resp;
  }
  std::optional<size_t> failAfter(int) const { return failReadAfter; }

  HttpTransport transport() {
    return [this](const HttpRequest& r) { return answer(r); };
  }

  std::vector<std::string> rangesRequested() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& r : requests)
      for (auto& [k, v] : r.headers)
        if (k == "Range") out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every GET's Range, "" for a whole GET, in the order they came.
  std::vector<std::string> getsInOrder() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& r : requests) {
      if (r.method != "GET") continue;
      std::string range;
      for (auto& [k, v] : r.headers)
        if (k == "Range") range = v;
      out.push_back(range);
    }
    return out;
  }
  std::optional<std::string> headerOf(const HttpRequest& r, const std::string& name) {
    for (auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }
  int count(const std::string& method) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& r : requests) n += r.method == method;
    return n;
  }
};

// Records every window operation as text, in order: "open <title>", "text <t>", "value <v>", "close".
struct FakeWindow {
  std::mutex mutex;
  std::vector<std::string> events;
  bool opens = true;
  bool closed = false;
  int afterClose = 0;  // operations that arrived after close

  void add(const std::string& e) {
    std::lock_guard lock(mutex);
    if (closed) ++afterClose;
    events.push_back(e);
  }
  OpenProgress opener() {
    return [this](const std::string& title, int maximum) {
      add("open " + title + " " + std::to_string(maximum));
      ProgressHandle h;
      h.opened = opens;
      if (!opens) return h;
      h.setText = [this](const std::string& t) { add("text " + t); };
      h.setValue = [this](int v) { add("value " + std::to_string(v)); };
      h.close = [this] {
        add("close");
        std::lock_guard lock(mutex);
        closed = true;
      };
      return h;
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

}  // namespace tw::testing
