"""Private stand-in SQL Servers for the tests of the Windows build.

The Windows tests run under wine and cannot start the Linux stand-in themselves, so this server,
on loopback, starts and ends them on their behalf (tests/support/private_standin.h is its client):
  POST /start        a stand-in on a fresh folder of its own, with the SQLSTANDIN_* variables of
                     the form body in its environment; the answer is its details file (key=value
                     lines, see tools/sqlstandin/tds/standin_info.h) and dir=<folder>
  POST /stop?dir=D   ends the stand-in of folder D and removes the folder
A failed start answers 500 with the stand-in's own output.

Usage: private_standins.py serve SQLSTANDIN INFO   returns once it listens, leaving host=, port=
                                                   and pid= in the file INFO
       private_standins.py stop INFO               ends it and every stand-in it left running
"""
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

FOLDER_PREFIX = "lumeo-standin-w"


def stop_standin(binary, folder):
    subprocess.run([binary, "stop", "--info", os.path.join(folder, "info")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    shutil.rmtree(folder, ignore_errors=True)


def serve(binary, info_path):
    running = set()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self, code, text):
            body = text.encode()
            self.send_response(code)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/start":
                length = int(self.headers.get("Content-Length") or 0)
                form = urllib.parse.parse_qs(self.rfile.read(length).decode())
                env = dict(os.environ)
                for name, values in form.items():
                    if not name.startswith("SQLSTANDIN_"):
                        self.answer(400, "only the stand-in's own variables (SQLSTANDIN_*) are passed")
                        return
                    env[name] = values[-1]
                folder = tempfile.mkdtemp(prefix=FOLDER_PREFIX)
                with lock:
                    running.add(folder)
                run = subprocess.run(
                    [binary, "start", "--data", os.path.join(folder, "data"), "--info",
                     os.path.join(folder, "info")],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, check=False)
                if run.returncode != 0:
                    with lock:
                        running.discard(folder)
                    stop_standin(binary, folder)
                    self.answer(500, run.stdout.decode(errors="replace"))
                    return
                with open(os.path.join(folder, "info"), encoding="utf-8") as f:
                    self.answer(200, f.read() + "dir=" + folder + "\n")
            elif url.path == "/stop":
                folder = urllib.parse.parse_qs(url.query).get("dir", [""])[0]
                with lock:
                    known = folder in running
                    running.discard(folder)
                if not known:
                    self.answer(404, "no stand-in of this server at " + folder)
                    return
                stop_standin(binary, folder)
                self.answer(200, "stopped\n")
            else:
                self.answer(404, "unknown request")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    def end(*_):
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, end)
    with open(info_path + ".new", "w", encoding="utf-8") as f:
        f.write("host=127.0.0.1\nport=%d\npid=%d\n" % (server.server_address[1], os.getpid()))
    os.replace(info_path + ".new", info_path)
    server.serve_forever()
    with lock:
        left = list(running)
    for folder in left:
        stop_standin(binary, folder)
    os.unlink(info_path)


def read_info(info_path):
    values = {}
    with open(info_path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            values[key] = value
    return values


def stop(info_path):
    if not os.path.exists(info_path):
        return 0
    pid = int(read_info(info_path)["pid"])
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        os.unlink(info_path)
        return 0
    for _ in range(600):
        if not os.path.exists(info_path):
            return 0
        time.sleep(0.1)
    print("private_standins: the server did not end", file=sys.stderr)
    return 1


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "serve":
        binary, info_path = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
        os.makedirs(os.path.dirname(info_path), exist_ok=True)
        stop(info_path)  # one left by an earlier run
        if os.fork() != 0:
            # The caller (a CTest fixture) returns once the server listens.
            for _ in range(300):
                if os.path.exists(info_path):
                    return 0
                time.sleep(0.1)
            print("private_standins: the server did not start", file=sys.stderr)
            return 1
        os.setsid()
        log = os.open(info_path + ".log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        try:
            serve(binary, info_path)
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        os._exit(0)
    if len(sys.argv) == 3 and sys.argv[1] == "stop":
        return stop(os.path.abspath(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
