#!/usr/bin/env python3
"""Loopback stand-in for the relay, its dashboard and its download server (tests and the demo only).

Behaviour is switched at run time through a small control API, and every request is journalled:

  POST /_control/config   JSON merged into the configuration (see DEFAULTS)
  POST /_control/reset    configuration back to DEFAULTS, journal emptied
  GET  /_control/journal  JSON list of {method, path, headers, via_proxy, tls, body}
  GET  /_control/package-sha256?size=N   SHA-256 of the package body of N bytes
  GET  /redirect/<status>?to=<location>  answers <status> with that Location (redirect tests)

It also works as a forward proxy: an absolute-form request ("GET http://host/..."), or CONNECT
to any host (tunnelled to this server's own HTTPS port), is answered by the stand-in itself and
journalled with via_proxy set, so tests can point a proxy variable at it with a made-up host.
"""
import argparse
import base64
import copy
import hashlib
import json
import random
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PNG_1X1 = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")

DEFAULTS = {
    # Key check: status per key ("Bearer <key>"); keys not listed get models.status.
    "keys": {},
    # trickle: seconds between pieces of a slow answer (trickle_headers filler header lines, then
    # the body byte by byte); redirects: 302s to ?hop=N+1 first, each after redirect_delay seconds.
    "models": {"status": 200, "body": "{\"object\":\"list\",\"data\":[]}", "delay": 0,
               "trickle": 0, "trickle_headers": 0, "redirects": 0, "redirect_delay": 0},
    # Image endpoint: queued answers, used one per request; when empty, a success with data.
    # Each: {"status": int, "body": any JSON or text, "delay": s, "raw": bool, "drop": bool}
    "images": [],
    "images_default": "b64",  # "b64" or "url"
    "images_count": None,     # number of items in a default success; None: the request's n
    # Forward proxy: "user:password" that proxied requests must carry (Basic), else 407.
    "proxy_auth": None,
    # Package download.
    "download": {
        "size": 1048576,
        "status": 200,            # status of GET without Range (and HEAD unless head_status)
        "head_status": None,      # e.g. 405
        "accept_ranges": "bytes", # None: header absent
        "content_length": True,   # False: chunked answer without length
        "ignore_range": False,    # answer 200 with the whole body to ranged requests
        "part_status": {},        # {"<first offset>": status} for ranged requests
        "short_part": None,       # first offset of a part whose body stops halfway (length fits)
        "misplaced_part": None,   # first offset of a part answered with another range
        "drop_after": None,       # bytes after which the connection is dropped (whole, chunked or ranged)
        "get_chunked": False,     # whole GET chunked even though HEAD gives the length
        "etag": "\"v1\"",         # ETag of the package; None: no ETag header
        "last_modified": "Tue, 15 Dec 2026 08:00:00 GMT",  # None: no Last-Modified header
        "swap_after_head": None,  # size of a new version the package becomes after the next HEAD
        "version": 1,             # which version's bytes are served (a swap raises it)
        "honour_if_range": True,  # False: serve the range whatever If-Range says
        "stall_after": None,      # bytes after which the body stalls for stall_seconds
        "stall_seconds": 0,
        "delay": 0,
        # Faults of single answers, one taken per package GET in the order they come; later
        # answers are clean. Each: {"drop_after": bytes, "stall_after": bytes, "stall_seconds": s,
        # "status": code}.
        "answers": [],
        # The same, each taken by the first GET whose range starts at that byte ("0", "1572864"),
        # before "answers": which part meets which fault then no longer depends on arrival order.
        "range_answers": {},
        "etag_per_answer": False, # every answer names a new strong ETag (CDN nodes tagging alike)
        "refuse_after": None,     # body bytes in all after which answers are cut and requests refused
        "drop_heads": 0,          # this many package HEADs get their connection closed, no answer
        # Per-client connection limit as nginx limit_conn has it: a package GET while this many
        # are being answered gets busy_status (with Retry-After when busy_retry_after is set).
        "connection_limit": None,
        "busy_status": 503,
        "busy_retry_after": None,
    },
}

_block = random.Random(20261215).randbytes(1 << 20)


def package_bytes(start, end, version=1):  # inclusive range of the deterministic package body
    out = bytearray()
    pos = start
    while pos <= end:
        off = pos % len(_block)
        n = min(len(_block) - off, end - pos + 1)
        out += _block[off:off + n]
        pos += n
    if version != 1:  # another version of the file: same size, other bytes
        out = out.translate(bytes(b ^ (version & 0xff) for b in range(256)))
    return bytes(out)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.config = copy.deepcopy(DEFAULTS)
        self.journal = []
        self.https_port = None
        self.sent = 0        # package body bytes written to clients since the last reset
        self.answers = 0     # package answers since the last reset (names per-answer ETags)
        self.open_gets = 0   # package GETs being answered now (for connection_limit)
        self.busy = 0        # package GETs turned away by connection_limit since the last reset

    def take(self, want):
        """How many of `want` body bytes refuse_after still allows; counts them as sent."""
        with self.lock:
            budget = self.config["download"]["refuse_after"]
            n = want if budget is None else max(0, min(want, budget - self.sent))
            self.sent += n
            return n

    def refusing(self):
        with self.lock:
            budget = self.config["download"]["refuse_after"]
            return budget is not None and self.sent >= budget

    def merge(self, update):
        with self.lock:
            for k, v in update.items():
                if isinstance(v, dict) and isinstance(self.config.get(k), dict) and k != "keys":
                    self.config[k].update(v)
                else:
                    self.config[k] = v


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "RelayStandin/1.0"

    def log_message(self, fmt, *args):
        pass

    # ---- plumbing
    def _target(self):
        via_proxy = False
        path = self.path
        if path.startswith("http://") or path.startswith("https://"):
            via_proxy = True
            path = urllib.parse.urlsplit(path)._replace(scheme="", netloc="").geturl() or "/"
        if getattr(self.connection, "tw_via_proxy", False):
            via_proxy = True
        return path, via_proxy

    def _record(self, body=b""):
        path, via_proxy = self._target()
        entry = {"method": self.command, "path": path, "headers": dict(self.headers.items()),
                 "via_proxy": via_proxy, "tls": isinstance(self.connection, ssl.SSLSocket),
                 "body": body.decode("utf-8", "replace")}
        if not path.startswith("/_control"):
            with STATE.lock:
                STATE.journal.append(entry)
        return path

    def _send(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=None, length=True):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, obj):
        self._send(status, json.dumps(obj, ensure_ascii=False), "application/json")

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _proxy_denied(self):
        """Answers 407 when proxy credentials are required and missing or wrong."""
        want = STATE.config.get("proxy_auth")
        if not want:
            return False
        got = self.headers.get("Proxy-Authorization", "")
        if got == "Basic " + base64.b64encode(want.encode()).decode():
            return False
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="relay-standin"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    # ---- verbs
    def do_CONNECT(self):
        with STATE.lock:
            STATE.journal.append({"method": "CONNECT", "path": self.path, "headers": dict(self.headers.items()),
                                  "via_proxy": True, "tls": False, "body": ""})
        if self._proxy_denied():
            return
        upstream = socket.create_connection(("127.0.0.1", STATE.https_port or self.server.server_port))
        self.send_response(200, "Connection established")
        self.end_headers()
        socks = [self.connection, upstream]
        try:
            while True:
                r, _, _ = select.select(socks, [], [], 30)
                if not r:
                    break
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()
            self.close_connection = True

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self._record()
        if self.path.startswith("http") and self._proxy_denied():
            return
        route = urllib.parse.urlsplit(path)
        if route.path == "/_control/journal":
            with STATE.lock:
                return self._json(200, STATE.journal)
        if route.path == "/_control/stats":
            with STATE.lock:
                return self._json(200, {"package_bytes_sent": STATE.sent, "package_answers": STATE.answers,
                                        "package_busy_answers": STATE.busy})
        if route.path == "/_control/package-sha256":
            query = urllib.parse.parse_qs(route.query)
            size = int(query.get("size", [STATE.config["download"]["size"]])[0])
            version = int(query.get("version", [1])[0])
            return self._send(200, hashlib.sha256(package_bytes(0, size - 1, version) if size else b"").hexdigest())
        if route.path == "/v1/models":
            return self._models()
        if route.path.startswith("/redirect/"):  # /redirect/<status>?to=<location>
            to = urllib.parse.parse_qs(route.query).get("to", ["/"])[0]
            return self._send(int(route.path.rsplit("/", 1)[1]), "", headers={"Location": to})
        if route.path == "/tools/dashboard.html":
            return self._send(200, "<!doctype html><meta charset=utf-8><title>个人主页</title><h1>令牌</h1>",
                              "text/html; charset=utf-8")
        if route.path.startswith("/images/file/"):
            return self._send(200, PNG_1X1, "image/png")
        if route.path.startswith("/tools/install/codex/Windows/"):
            return self._download()
        self._send(404, "not found")

    def do_POST(self):
        body = self._read_body()
        path = self._record(body)
        if path == "/_control/config":
            STATE.merge(json.loads(body or b"{}"))
            return self._json(200, STATE.config)
        if path == "/_control/reset":
            with STATE.lock:
                STATE.config = copy.deepcopy(DEFAULTS)
                STATE.journal = []
                STATE.sent = 0
                STATE.answers = 0
                STATE.busy = 0
            return self._json(200, {})
        if path == "/v1/images/generations":
            return self._images(body)
        self._send(404, "not found")

    # ---- relay
    def _models(self):
        cfg = STATE.config
        auth = self.headers.get("Authorization", "")
        key = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        m = cfg["models"]
        hop = int(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("hop", ["0"])[0])
        if hop < m.get("redirects", 0):  # a chain of slow redirects back to the models check
            time.sleep(m.get("redirect_delay", 0))
            return self._send(302, "", headers={"Location": f"/v1/models?hop={hop + 1}"})
        time.sleep(m.get("delay", 0))
        status = cfg["keys"].get(key, m["status"])
        body = m.get("body", "") if status != 200 else "{\"object\":\"list\",\"data\":[]}"
        if m.get("trickle"):
            return self._trickle(status, body.encode("utf-8"), m["trickle"], m.get("trickle_headers", 0))
        self._send(status, body, "application/json")

    def _trickle(self, status, body, every, header_lines):
        """One piece every `every` seconds: first `header_lines` filler header lines, then the
        body byte by byte; stops when the client has gone."""
        try:
            self.wfile.write(f"HTTP/1.1 {status} Slow\r\nContent-Type: application/json\r\n"
                             f"Content-Length: {len(body)}\r\n".encode())
            for i in range(header_lines):
                time.sleep(every)
                self.wfile.write(f"X-Slow-{i}: {i}\r\n".encode())
            self.wfile.write(b"\r\n")
            for i in range(len(body)):
                time.sleep(every)
                self.wfile.write(body[i:i + 1])
        except OSError:
            pass
        self.close_connection = True

    def _images(self, body):
        cfg = STATE.config
        with STATE.lock:
            answer = cfg["images"].pop(0) if cfg["images"] else None
        if answer is None:
            try:
                n = int(json.loads(body).get("n", 1))
            except Exception:
                n = 1
            n = cfg["images_count"] or n
            if cfg["images_default"] == "url":
                host = self.headers.get("Host", "127.0.0.1")
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                items = [{"url": f"{scheme}://{host}/images/file/{i}.png"} for i in range(n)]
            else:
                items = [{"b64_json": base64.b64encode(PNG_1X1).decode()} for _ in range(n)]
            return self._json(200, {"created": int(time.time()), "data": items})
        time.sleep(answer.get("delay", 0))
        if answer.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        payload = answer.get("body", "")
        if not isinstance(payload, str):
            payload = json.dumps(payload, ensure_ascii=False)
        self._send(answer.get("status", 200), payload, "application/json")

    # ---- download server
    def _validators(self, d):
        headers = {}
        if d["etag_per_answer"]:
            with STATE.lock:
                STATE.answers += 1
                headers["ETag"] = '"n%d"' % STATE.answers
        elif d["etag"] is not None:
            headers["ETag"] = d["etag"]
        if d["last_modified"] is not None:
            headers["Last-Modified"] = d["last_modified"]
        return headers

    def _swap_version(self, d):
        """The file changes on the server: new size, new bytes, new validators."""
        with STATE.lock:
            d["version"] += 1
            d["size"] = d["swap_after_head"]
            d["swap_after_head"] = None
            if d["etag"] is not None:
                d["etag"] = '"v%d"' % d["version"]
            if d["last_modified"] is not None:
                d["last_modified"] = "Wed, 16 Dec 2026 0%d:00:00 GMT" % (d["version"] % 10)

    @staticmethod
    def _if_range_matches(if_range, d):
        """RFC 9110 13.1.5: only a strong match serves the range. A weak tag never matches, and
        a date matches only a file that has no ETag."""
        if d["etag_per_answer"]:
            return False
        if d["etag"] is not None:
            return if_range == d["etag"] and not if_range.startswith("W/")
        return d["last_modified"] is not None and if_range == d["last_modified"]

    def _refuse(self):
        """The connection closes without an answer."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _download(self):
        d = STATE.config["download"]
        if self.command == "GET" and d["connection_limit"] is not None:
            with STATE.lock:
                busy = STATE.open_gets >= d["connection_limit"]
                if busy:
                    STATE.busy += 1
                else:
                    STATE.open_gets += 1
            if busy:
                self.send_response(d["busy_status"])
                if d["busy_retry_after"] is not None:
                    self.send_header("Retry-After", str(d["busy_retry_after"]))
                body = b"<html>too many connections</html>"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            try:
                return self._answer_package(d)
            finally:
                with STATE.lock:
                    STATE.open_gets -= 1
        return self._answer_package(d)

    def _answer_package(self, d):
        time.sleep(d.get("delay", 0))
        if STATE.refusing():
            return self._refuse()
        size, version = d["size"], d["version"]
        if self.command == "HEAD":
            with STATE.lock:
                dropped = d["drop_heads"] > 0
                if dropped:
                    d["drop_heads"] -= 1
            if dropped:
                return self._refuse()
            status = d["head_status"] or d["status"]
            headers = self._validators(d) if status == 200 else {}
            if d["accept_ranges"] is not None and status == 200:
                headers["Accept-Ranges"] = d["accept_ranges"]
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            if d["content_length"] and status == 200:
                self.send_header("Content-Length", str(size))
            else:
                self.send_header("Content-Length", "0") if status != 200 else None
            self.end_headers()
            if d["swap_after_head"] is not None:
                self._swap_version(d)
            return
        with STATE.lock:
            first = (self.headers.get("Range") or "").partition("=")[2].partition("-")[0]
            self.fault = d["range_answers"].pop(first, None) or (d["answers"].pop(0) if d["answers"] else {})
        if self.fault.get("status"):
            return self._send(self.fault["status"], "<html>busy</html>", "text/html")
        if d["status"] != 200:
            return self._send(d["status"], "<html>error</html>", "text/html")
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if rng and if_range is not None and d["honour_if_range"] and not self._if_range_matches(if_range, d):
            rng = None  # the file changed since the validator was taken: the whole new file
        if rng and not d["ignore_range"]:
            first_text, last_text = rng.split("=", 1)[1].split("-", 1)
            first = int(first_text)
            last = int(last_text) if last_text else size - 1
            if first >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = d["part_status"].get(str(first))
            if status:
                return self._send(status, "part failed")
            send_first, send_last = first, min(last, size - 1)
            if d["misplaced_part"] == first:
                send_first, send_last = max(0, first - 1), last - 1
            body = package_bytes(send_first, send_last, version)
            cut = len(body) // 2 if d["short_part"] == first else None
            self.send_response(206)
            self.send_header("Content-Type", "application/octet-stream")
            for k, v in self._validators(d).items():
                self.send_header(k, v)
            self.send_header("Content-Range", f"bytes {send_first}-{send_last}/{size}")
            self.send_header("Content-Length", str(len(body) if cut is None else cut))
            self.end_headers()
            return self._stream(body if cut is None else body[:cut])
        body = package_bytes(0, size - 1, version) if size else b""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        for k, v in self._validators(d).items():
            self.send_header(k, v)
        if d["accept_ranges"] is not None:
            self.send_header("Accept-Ranges", d["accept_ranges"])
        if d["content_length"] and not d["get_chunked"]:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self._stream(body)
        else:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self._stream_chunked(body)

    def _peer_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _drop_point(self):
        """Where this answer's body is cut: its own fault, else the global switch."""
        fault = getattr(self, "fault", {})
        return fault["drop_after"] if "drop_after" in fault else STATE.config["download"]["drop_after"]

    def _stream_chunked(self, body):
        """Chunks of 64 KiB; drop_after cuts the connection inside a chunk, before the last one."""
        drop = self._drop_point()
        for i in range(0, len(body), 65536):
            chunk = body[i:i + 65536]
            if drop is not None and i + len(chunk) > drop:
                part = chunk[:drop - i]
                self.wfile.write(b"%x\r\n%s" % (len(chunk), part[:STATE.take(len(part))]))
                self.wfile.flush()
                return self._refuse()
            allowed = STATE.take(len(chunk))
            if allowed < len(chunk):
                self.wfile.write(b"%x\r\n%s" % (len(chunk), chunk[:allowed]))
                self.wfile.flush()
                return self._refuse()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.write(b"0\r\n\r\n")

    def _write(self, data):
        """Writes what refuse_after allows; False when the answer was cut."""
        allowed = STATE.take(len(data))
        self.wfile.write(data[:allowed])
        if allowed < len(data):
            self.wfile.flush()
            self._refuse()
            return False
        return True

    def _stream(self, body):
        d = STATE.config["download"]
        fault = getattr(self, "fault", {})
        drop = self._drop_point()
        stall = fault.get("stall_after", d["stall_after"])
        stall_seconds = fault.get("stall_seconds", d["stall_seconds"])
        sent = 0
        try:
            while sent < len(body):
                n = min(65536, len(body) - sent)
                if drop is not None and sent + n > drop:
                    if self._write(body[sent:drop]):
                        self.wfile.flush()
                        self._refuse()
                    return
                if stall is not None and sent <= stall < sent + n:
                    if not self._write(body[sent:stall]):
                        return
                    self.wfile.flush()
                    time.sleep(stall_seconds)
                    if self._peer_gone():  # the client's guard fired: nothing more is sent or counted
                        self.close_connection = True
                        return
                    sent = stall
                    stall = None
                    continue
                if not self._write(body[sent:sent + n]):
                    return
                sent += n
        except OSError:  # the client gave up on a stalled answer
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--https-port", type=int, default=None)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--ready-file", help="written with the ports once listening")
    args = ap.parse_args()
    http = Server(("127.0.0.1", args.port), Handler)
    threading.Thread(target=http.serve_forever, daemon=True).start()
    ports = {"http": http.server_port}
    if args.https_port is not None:
        https = Server(("127.0.0.1", args.https_port), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        https.socket = ctx.wrap_socket(https.socket, server_side=True)
        STATE.https_port = https.server_port
        ports["https"] = https.server_port
        threading.Thread(target=https.serve_forever, daemon=True).start()
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            json.dump(ports, f)
        import os
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print(json.dumps(ports), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
