#!/usr/bin/env python3
"""Runs one command with the relay stand-in (HTTP and HTTPS) and, if asked, nginx on loopback.

  with_relay.py [--nginx-size BYTES] [--nginx-rate RATE] [--trust-ca WINE_RUN TRUST_CA_EXE]
                [--port P] [--https-port P] -- command [args...]

Before the command starts it exports:
  TW_RELAY_URL        http://127.0.0.1:<port>           (plain HTTP, also the forward proxy)
  TW_RELAY_PORT       <port>
  TW_RELAY_HTTPS_URL  https://localhost:<https port>    (certificate from make_test_ca.sh)
  TW_RELAY_HTTPS_PORT <https port>
  TW_RELAY_CA_DER     the test authority's certificate (DER), as a Unix path
  TW_NGINX_URL        http://127.0.0.1:<port>/package.bin   (with --nginx-size)
  TW_NGINX_SHA256     SHA-256 of that file in hex
With --trust-ca, the authority is first added to the ROOT store of the Wine prefix that WINE_RUN
(tests/support/wine-run) uses for TRUST_CA_EXE's build tree. Exit status: the command's.
Both servers are stopped afterwards, whatever happened.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"server on port {port} exited with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def write_package(path, size):
    digest = hashlib.sha256()
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = block[: min(left, len(block))]
            f.write(chunk)
            digest.update(chunk)
            left -= len(chunk)
    return digest.hexdigest()


NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  types {{ application/octet-stream bin; }}
  {zone}
  server {{
    listen 127.0.0.1:{port};
    root {tmp}/www;
    {rate}
    {limit}
  }}
}}
"""


def start_nginx(tmp, size, rate, connections=None):
    """nginx serving a package of `size` bytes; `rate` per connection and `connections` per client
    address (limit_conn: the ones beyond get 503) when given."""
    os.makedirs(os.path.join(tmp, "www"))
    sha = write_package(os.path.join(tmp, "www", "package.bin"), size)
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(
            tmp=tmp, port=port, rate=f"limit_rate {rate};" if rate else "",
            zone="limit_conn_zone $binary_remote_addr zone=perclient:1m;" if connections else "",
            limit=f"limit_conn perclient {connections};" if connections else ""))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", tmp], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "nginx.out"), "w"))
    wait_port(port, proc)
    return proc, port, sha


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nginx-size", type=int)
    ap.add_argument("--nginx-rate")
    ap.add_argument("--trust-ca", nargs=2, metavar=("WINE_RUN", "TRUST_CA_EXE"))
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--https-port", type=int, default=0)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command given")

    tmp = tempfile.mkdtemp(prefix="tw-relay-")
    procs = []
    try:
        subprocess.run([os.path.join(HERE, "make_test_ca.sh"), os.path.join(tmp, "ca")], check=True)
        ready = os.path.join(tmp, "ready.json")
        relay = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "relay_standin.py"), "--port", str(args.port),
             "--https-port", str(args.https_port), "--cert", os.path.join(tmp, "ca", "server.pem"),
             "--key", os.path.join(tmp, "ca", "server.key"), "--ready-file", ready],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "relay.err"), "w"))
        procs.append(relay)
        end = time.monotonic() + 20
        while not os.path.exists(ready):
            if relay.poll() is not None or time.monotonic() > end:
                sys.stderr.write(open(os.path.join(tmp, "relay.err")).read())
                raise RuntimeError("the relay stand-in did not start")
            time.sleep(0.05)
        ports = json.load(open(ready))
        env = dict(os.environ)
        env.update({
            "TW_RELAY_URL": f"http://127.0.0.1:{ports['http']}", "TW_RELAY_PORT": str(ports["http"]),
            "TW_RELAY_HTTPS_URL": f"https://localhost:{ports['https']}", "TW_RELAY_HTTPS_PORT": str(ports["https"]),
            "TW_RELAY_CA_DER": os.path.join(tmp, "ca", "ca.der"),
        })
        if args.nginx_size:
            nginx, port, sha = start_nginx(tmp, args.nginx_size, args.nginx_rate)
            procs.append(nginx)
            env.update({"TW_NGINX_URL": f"http://127.0.0.1:{port}/package.bin", "TW_NGINX_SHA256": sha})
        if args.trust_ca:
            wine_run, tool = args.trust_ca
            der = "Z:" + os.path.join(tmp, "ca", "ca.der").replace("/", "\\")
            out = os.path.join(tmp, "trust.out")
            with open(out, "w") as f:  # never a pipe: Wine's server would hold it open
                rc = subprocess.call([wine_run, tool, der], stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
            if rc != 0:
                sys.stderr.write(open(out).read())
                raise RuntimeError(f"trusting the test authority failed ({rc})")
        return subprocess.call(command, env=env)
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
