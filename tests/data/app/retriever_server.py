#!/usr/bin/python3
# A peer for the document retriever: answers every request from its query.
#   status=N        status code (default 200)
#   server=TEXT     Server header (else Python's own)
#   ct=TEXT         Content-Type header
#   cd=TEXT         Content-Disposition header as given
#   cdname=TEXT     Content-Disposition: attachment; filename="<email.header word of TEXT>"
#   body=TEXT       response body (none by default)
# A PUT stores the decoded file name of its Content-Disposition and its body
# under the folder given as the first argument ("put_name", "put_body").
# Every request's line and Proxy-Authorization value are added to the
# folder's "requests" (so the peer also stands for a recording proxy).
# Prints the port, then serves until stdin closes.
import email.header
import http.server
import os
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, with_body):
        with open(os.path.join(sys.argv[1], "requests"), "a", encoding="utf-8") as f:
            f.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Proxy-Authorization", "-")))
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        one = lambda k: q[k][0] if k in q else None
        body = (one("body") or "").encode("utf-8")
        if one("server") is not None:
            # The one Server line send_response writes.
            self.server_version, self.sys_version = one("server"), ""
        self.send_response(int(one("status") or 200))
        if one("ct") is not None:
            self.send_header("Content-Type", one("ct"))
        if one("cd") is not None:
            self.send_header("Content-Disposition", one("cd"))
        if one("cdname") is not None:
            word = email.header.Header(one("cdname"), "utf-8").encode()
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % word)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def do_OPTIONS(self):
        self.answer(True)

    def do_PUT(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        cd = self.headers.get("Content-Disposition", "")
        raw = cd.split('filename="', 1)[1].rstrip('"') if 'filename="' in cd else ""
        name = "".join(
            p.decode(c or "ascii") if isinstance(p, bytes) else p for p, c in email.header.decode_header(raw))
        with open(os.path.join(sys.argv[1], "put_name"), "w", encoding="utf-8") as f:
            f.write(raw + "\n" + name)
        with open(os.path.join(sys.argv[1], "put_body"), "wb") as f:
            f.write(data)
        self.answer(True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
