#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for the SatNOGS Network API on the loopback address, for tests.

Usage: fake_satnogs.py CONFIG.json

Answers /api/observations/ in pages as the documented API does (a JSON array
with a Link header, the last page as an object with "next" and "results"),
and serves each observation's recording from /media/ with range requests.
What goes wrong is set per observation ("behaviour": ok, 404, cut, stall,
redirect, redirect_ftp, 500once, not_audio) and for the listing ("list_first": 429, 500 or
malformed). Takes SiDS posts at /api/telemetry/, answering 201, or 503 for
every "sids_fail_every"-th frame new to it, or "sids_status" for all. With "tls_cert" and
"tls_key" it speaks HTTPS. Writes the port it listens on to CONFIG.port, logs every request
as a JSON line to CONFIG.log, and stops by itself after "lifetime" seconds.
"""
import json
import os
import sys
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONFIG_PATH = sys.argv[1]
with open(CONFIG_PATH) as f:
    CONFIG = json.load(f)
LOCK = threading.Lock()
SEEN = {}  # path -> times asked


def count(path):
    with LOCK:
        SEEN[path] = SEEN.get(path, 0) + 1
        return SEEN[path]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self, status):
        entry = {"path": self.path, "status": status,
                 "user_agent": self.headers.get("User-Agent", ""),
                 "authorization": self.headers.get("Authorization", ""),
                 "range": self.headers.get("Range", "")}
        with LOCK, open(CONFIG_PATH + ".log", "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send_body(self, status, body, content_type="application/json", headers=()):
        self.log_request_line(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def base(self):
        scheme = "https" if "tls_cert" in CONFIG else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/api/observations/":
            return self.listing(urllib.parse.parse_qs(url.query))
        if url.path.startswith("/media/"):
            return self.recording(url.path[len("/media/"):])
        self.send_body(404, b"{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        if urllib.parse.urlparse(self.path).path != "/api/telemetry/":
            return self.send_body(404, b"{}")
        # Every n-th frame new to the server fails the first time it comes.
        form = urllib.parse.parse_qs(body)
        frame = form.get("frame", [""])[0] + form.get("timestamp", [""])[0]
        first = count("frame " + frame) == 1
        every = CONFIG.get("sids_fail_every", 0)
        status = CONFIG.get("sids_status", 201)
        if first and every and count("sids new") % every == 0:
            status = 503
        entry = {"path": self.path, "status": status, "form": form,
                 "user_agent": self.headers.get("User-Agent", "")}
        with LOCK, open(CONFIG_PATH + ".log", "a") as log:
            log.write(json.dumps(entry) + "\n")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def listing(self, query):
        asked = count("list")
        first = CONFIG.get("list_first")
        if asked == 1 and first == "429":
            return self.send_body(429, b'{"detail": "slow down"}', headers=[("Retry-After", "1")])
        if asked == 1 and first == "500":
            return self.send_body(500, b"oops", "text/plain")
        if first == "malformed":
            return self.send_body(200, b'[{"id": 1, "start": ')
        items = []
        for o in CONFIG["observations"]:
            if "ground_station" in query and str(o["station_id"]) not in query["ground_station"]:
                continue
            name = o["file_name"]
            if o.get("behaviour") == "redirect":
                name = "moved/" + name
            if o.get("behaviour") == "redirect_ftp":
                name = "ftp/" + name
            items.append({
                "id": o["id"], "start": o["start"], "end": o["start"],
                "ground_station": o["station_id"], "station_name": o["station_name"],
                "station_lat": o.get("lat", 59.34), "station_lng": o.get("lng", -6.12), "station_alt": 50,
                "norad_cat_id": 50466, "status": "good",
                "payload": None if o.get("behaviour") == "archived" else self.base() + "/media/" + name,
                "archive_url": self.base() + "/media/" + name,
            })
        size = CONFIG.get("page_size", 2)
        page = int(query.get("page", ["1"])[0])
        chunk = items[(page - 1) * size: page * size]
        more = page * size < len(items)
        following = None
        if more:
            params = {k: v[0] for k, v in query.items()}
            params["page"] = str(page + 1)
            following = self.base() + "/api/observations/?" + urllib.parse.urlencode(params)
        if more and page % 2 == 1:
            # The documented form: an array, the next page in a Link header.
            return self.send_body(200, json.dumps(chunk).encode(),
                                  headers=[("Link", '<%s>; rel="next"' % following)])
        return self.send_body(200, json.dumps({"count": len(items), "next": following,
                                               "results": chunk}).encode())

    def recording(self, name):
        if name.startswith("ftp/"):
            self.log_request_line(302)
            self.send_response(302)
            self.send_header("Location", "ftp://127.0.0.1/" + name[len("ftp/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        moved = name.startswith("moved/")
        if moved:
            self.log_request_line(302)
            self.send_response(302)
            self.send_header("Location", "/media/" + name[len("moved/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        o = next((o for o in CONFIG["observations"] if o["file_name"] == name), None)
        if o is None or o.get("behaviour") == "404":
            return self.send_body(404, b"not found", "text/plain")
        with open(o["file"], "rb") as f:
            data = f.read()
        asked = count(name)
        behaviour = o.get("behaviour", "ok")
        if behaviour == "500once" and asked == 1:
            return self.send_body(500, b"try again", "text/plain")
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes="):
            start = int(ranged[len("bytes="):].split("-")[0])
        status = 206 if start > 0 else 200
        self.log_request_line(status)
        self.send_response(status)
        self.send_header("Content-Type", "audio/ogg")
        self.send_header("Content-Length", str(len(data) - start))
        if start > 0:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if behaviour == "cut" and asked == 1:
            self.wfile.write(data[start:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if behaviour == "stall" and asked == 1:
            self.wfile.write(data[start:start + 1000])
            self.wfile.flush()
            time.sleep(CONFIG.get("stall_seconds", 4))
            self.close_connection = True
            return
        self.wfile.write(data[start:])


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "tls_cert" in CONFIG:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CONFIG["tls_cert"], CONFIG["tls_key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(CONFIG.get("lifetime", 120), server.shutdown).start()
    with open(CONFIG_PATH + ".port.tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(CONFIG_PATH + ".port.tmp", CONFIG_PATH + ".port")
    server.serve_forever()


if __name__ == "__main__":
    main()
