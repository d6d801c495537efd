// An in-memory download server behind the HttpTransport seam, with the faults the download
// code must survive, and a progress window that records what it was told.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace tw::test {

struct FakeServer {
  std::string content;
  int headStatus = 200;
  std::optional<std::string> acceptRanges = "bytes";
  bool sendLength = true;         // HEAD and whole GET announce the length
  bool probeFails = false;        // HEAD gets no answer at all
  int getStatus = 200;            // whole GET
  bool ignoreRange = false;       // 200 with the whole body to ranged requests
  std::map<int64_t, int> partStatus;   // first offset -> status
  std::optional<int64_t> shortPart;    // first offset of a part whose body stops halfway
  std::optional<int64_t> misplacedPart;
  std::optional<int64_t> overlongPart; // body runs 10 bytes past the range
  std::optional<int64_t> otherTotalPart;  // Content-Range names a total one byte larger
  std::optional<int64_t> starTotalPart;   // Content-Range names the total "*"
  std::optional<std::string> etag, lastModified;  // validators of HEAD answers
  std::optional<std::string> partEtag, partLastModified;  // validators of 206 answers (a server ignoring If-Range)
  std::optional<std::string> getBody;     // whole GET serves these bytes instead (a changed file)
  std::optional<int64_t> getLength;       // whole GET announces this length (-1: none, chunked)
  std::optional<size_t> failReadAfter; // whole GET: the read fails after this many bytes
  size_t chunk = 65536;
  std::chrono::milliseconds readDelay{0};

  std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::function<void(const std::string&)> noteHook;  // e.g. into the window's log, for closing order

  void note(const std::string& e) {
    if (noteHook) noteHook(e);
  }

  HttpBody bodyOf(std::string data, std::optional<size_t> failAfter = std::nullopt) {
    auto pos = std::make_shared<size_t>(0);
    HttpBody body;
    body.read = [this, data = std::move(data), failAfter, pos](std::span<char> buf) -> BodyRead {
      if (readDelay.count()) std::this_thread::sleep_for(readDelay);
      size_t limit = failAfter ? std::min(*failAfter, data.size()) : data.size();
      size_t n = std::min({buf.size(), chunk, limit - *pos});
      std::copy_n(data.data() + *pos, n, buf.data());
      *pos += n;
      if (failAfter && *pos >= limit) return BodyRead{n, false, makeError("connection reset by peer")};
      return BodyRead{n, *pos == data.size(), ok};
    };
    body.close = [this] { note("body.close"); };
    return body;
  }

  Result<HttpResponse> answer(const HttpRequest& r) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    HttpResponse resp;
    const int64_t size = static_cast<int64_t>(content.size());
    if (r.method == "HEAD") {
      if (probeFails) return fail(makeError("HEAD: connection refused"));
      resp.status = headStatus;
      if (acceptRanges) resp.headers.emplace_back("Accept-Ranges", *acceptRanges);
      if (etag) resp.headers.emplace_back("ETag", *etag);
      if (lastModified) resp.headers.emplace_back("Last-Modified", *lastModified);
      resp.contentLength = sendLength ? size : -1;
      return resp;
    }
    std::optional<std::string> range;
    for (auto& [k, v] : r.headers)
      if (k == "Range") range = v;
    if (!range || ignoreRange) {
      resp.status = getStatus;
      if (getStatus != 200) {
        resp.body = bodyOf("<html>error</html>");
        return resp;
      }
      const std::string& whole = getBody ? *getBody : content;
      resp.contentLength = getLength ? *getLength : sendLength ? static_cast<int64_t>(whole.size()) : -1;
      resp.body = bodyOf(whole, failAfter(0));
      return resp;
    }
    long long first = 0, last = 0;
    std::sscanf(range->c_str(), "bytes=%lld-%lld", &first, &last);
    if (auto it = partStatus.find(first); it != partStatus.end()) {
      resp.status = it->second;
      resp.body = bodyOf("part failed");
      return resp;
    }
    int64_t sendFirst = first, sendLast = last;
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
    if (partEtag) resp.headers.emplace_back("ETag", *partEtag);
    if (partLastModified) resp.headers.emplace_back("Last-Modified", *partLastModified);
    resp.contentLength = static_cast<int64_t>(data.size());
    resp.body = bodyOf(std::move(data));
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

}  // namespace tw::test
