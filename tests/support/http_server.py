"""A small HTTP/1.1 server for the download tests and the demo (Python standard library only).

    http_server.py --address 127.0.0.N --directory DIR --port-file FILE [options]

Serves the files of DIR on a free port of ADDRESS (written to FILE once it listens) and logs
one line per request on standard output. Paths:
    /NAME                 the file DIR/NAME (a short 404 page when there is none)
    /redirect/K/NAME      K redirections (302) before /NAME
Options that change how files are sent:
    --stall-after N       once: send bytes up to file offset N, then nothing more while the
                          connection stays open (repeat the option to stall at several offsets,
                          each once)
    --close-at-stall      at a stall offset close the connection instead of holding it open
    --ignore-range        answer a Range request with 200 and the whole file
    --range-shift K       answer a Range request with a 206 that starts K bytes further on
    --no-length           no Content-Length: the body is sent chunked
    --no-etag             no ETag header (Last-Modified alone names the file)
    --trickle-after N     after file offset N, send one byte every 50 ms (for ever, as long
                          as the client reads)
    --status N            send every file with this status (an error page whose body is the
                          file)
    --stat-etag           an ETag made of the file's time (whole seconds) and size, as nginx
                          makes it: a file replaced by one of the same size within the same
                          second keeps its ETag
    --weak-etag           a weak ETag (W/"..."); a request whose If-Range is weak gets the
                          whole file with 200, as RFC 9110 says (a weak tag cannot name a range)
    --claim-length N      announce Content-Length N whatever the file holds
    --endless             a chunked body without end: the file, again and again, as long as
                          the client reads
Every file is sent with an ETag (its content's digest) and a Last-Modified (its time). A
request with If-Range gets the range only while the file still matches it, else the whole
file with 200, as RFC 9110 says. The query of a path is ignored.
It ends by itself after --lifetime seconds (default 300) and as soon as its parent dies.
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import re
import ssl
import select
import sys
import threading
import time
import urllib.parse

CHUNK = 16 * 1024


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--directory", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300)
    parser.add_argument("--stall-after", type=int, action="append", default=[])
    parser.add_argument("--close-at-stall", action="store_true")
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--range-shift", type=int, default=0)
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate chain (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    parser.add_argument("--redirect-location", help="/elsewhere answers 302 to this URL")
    parser.add_argument("--no-etag", action="store_true")
    parser.add_argument("--trickle-after", type=int, default=-1)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--weak-etag", action="store_true")
    parser.add_argument("--stat-etag", action="store_true")
    parser.add_argument("--claim-length", type=int, default=-1)
    parser.add_argument("--endless", action="store_true")
    return parser.parse_args()


ARGS = parse_args()
STALL_LOCK = threading.Lock()
STALLS_LEFT = sorted(ARGS.stall_after)


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def take_stall(start, end):
    """The first stall offset that this response covers, or None; each offset stalls once."""
    with STALL_LOCK:
        for offset in STALLS_LEFT:
            if start <= offset < end or offset == start:
                STALLS_LEFT.remove(offset)
                return offset
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        log("GET %s Range:%s If-Range:%s" % (self.path, self.headers.get("Range", "-"),
                                              self.headers.get("If-Range", "-")))
        path = urllib.parse.urlsplit(self.path).path
        if path == "/elsewhere" and ARGS.redirect_location:
            self.send_response(302)
            self.send_header("Location", ARGS.redirect_location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        match = re.fullmatch(r"/redirect/(\d+)/(.*)", path)
        if match:
            left = int(match.group(1))
            target = "/redirect/%d/%s" % (left - 1, match.group(2)) if left > 1 else "/" + match.group(2)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.basename(path.lstrip("/"))
        path = os.path.join(ARGS.directory, name)
        if not name or not os.path.isfile(path):
            page = b"<html><body>404 Not Found</body></html>\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        with open(path, "rb") as source:
            data = source.read()
        if ARGS.stat_etag:
            etag = '"%x-%x"' % (int(os.stat(path).st_mtime), len(data))
        else:
            etag = '"%s"' % hashlib.sha256(data).hexdigest()[:32]
        etag = ('W/' if ARGS.weak_etag else '') + etag
        modified = email.utils.formatdate(os.stat(path).st_mtime, usegmt=True)
        self.send_file(data, etag, modified)

    def send_file(self, data, etag, modified):
        size = len(data)
        start = 0
        ranged = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if_range = self.headers.get("If-Range")
        if ranged and if_range is not None and if_range not in ((None if ARGS.no_etag else etag), modified):
            ranged = None  # the file changed since: the whole new one
        if ranged and if_range is not None and if_range.startswith("W/"):
            ranged = None  # a weak tag names no bytes
        if ARGS.status:
            self.send_response(ARGS.status)
        elif ranged and not ARGS.ignore_range:
            start = min(int(ranged.group(1)) + ARGS.range_shift, size)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if not ARGS.no_etag:
            self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        if ARGS.endless:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.send_endlessly(data)
            return
        if ARGS.no_length:
            self.send_header("Transfer-Encoding", "chunked")
        elif ARGS.claim_length >= 0:
            self.send_header("Content-Length", str(ARGS.claim_length))
        else:
            self.send_header("Content-Length", str(size - start))
        self.end_headers()
        stall = take_stall(start, size)
        end = size if stall is None else stall
        if ARGS.trickle_after >= 0:
            end = max(start, min(end, ARGS.trickle_after))
        offset = start
        while offset < end:
            piece = data[offset:min(offset + CHUNK, end)]
            if ARGS.no_length:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            offset += len(piece)
        self.wfile.flush()
        log("sent %d bytes" % (end - start))
        if ARGS.trickle_after >= 0:
            self.trickle(data, end)
            return
        if stall is not None and ARGS.close_at_stall:
            log("closed at %d" % end)
            self.close_connection = True
            return
        if stall is not None:
            log("stalled at %d" % end)
            self.hold_until_closed()
            return
        if ARGS.no_length:
            self.wfile.write(b"0\r\n\r\n")

    def send_endlessly(self, data):
        """The file in chunks, over and over, until the client goes away."""
        self.close_connection = True
        sent = 0
        try:
            while True:
                for offset in range(0, len(data), CHUNK):
                    piece = data[offset:offset + CHUNK]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    sent += len(piece)
        except OSError:
            log("endless body: client went away after %d bytes" % sent)

    def trickle(self, data, offset):
        """One byte every 50 ms until the file or the client ends."""
        self.close_connection = True
        try:
            while offset < len(data):
                time.sleep(0.05)
                self.wfile.write(data[offset:offset + 1])
                self.wfile.flush()
                offset += 1
        except OSError:
            pass

    def hold_until_closed(self):
        """Sends nothing more; returns when the client closes the connection."""
        self.close_connection = True
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return
                except OSError:
                    return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up in the middle (a stall, a refused resume) is no server fault.
        log("client %s:%d went away: %s" % (client_address[0], client_address[1], sys.exc_info()[1]))


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    parent = os.getppid()
    threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()
    timer = threading.Timer(ARGS.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    server = Server((ARGS.address, ARGS.port), Handler)
    if ARGS.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = ARGS.port_file + ".new"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, ARGS.port_file)
    log("listening on %s:%d" % (ARGS.address, server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
