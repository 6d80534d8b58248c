#!/usr/bin/python3
"""The Windows build under Wine: unit tests, Trelvo.exe end to end, its window, its file.

Run by scripts/test-windows after it has built the `windows` preset and the host tools. Every
server listens on 127.0.0.1 only, with TLS from a test authority made for this run and imported
into a throwaway Wine prefix's Root store; every wait is bounded.
"""

import argparse
import base64
import datetime
import http.server
import json
import os
import re
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile
from pathlib import Path

TITLE = "Trelvo - Envio de Mensagens"
UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
# The KnownDLLs of Windows 7 to 11: the loader maps them from System32 only, so no file planted
# beside the executable can stand in for them. Any other DLL must be loaded from System32 by hand.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# The five supportedOS ids: Vista, 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {
    "e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
    "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
}
WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x00C00000, 0x00080000, 0x00020000
WS_MAXIMIZEBOX, WS_THICKFRAME = 0x00010000, 0x00040000

failures = []


def check(condition, what, detail=""):
    """Records one expectation; the run goes on so that one report names every fault."""
    if condition:
        print(f"  ok    {what}")
    else:
        print(f"  FAIL  {what}" + (f"\n        {detail}" if detail else ""))
        failures.append(what)
    return condition


def read_line(stream_fd, bound_seconds, what):
    """The first line written to a pipe, waiting at most `bound_seconds` for it."""
    deadline = time.monotonic() + bound_seconds
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream_fd], [], [], left)[0]:
            raise RuntimeError(f"{what} wrote no line within {bound_seconds} s")
        chunk = os.read(stream_fd, 4096)
        if not chunk:
            raise RuntimeError(f"{what} ended before writing a line")
        data += chunk
    return data.split(b"\n", 1)[0].decode()


def encode(value):
    """Percent-encoding of a caller value: every byte but the unreserved ones as %XX."""
    return "".join(chr(b) if b in UNRESERVED else f"%{b:02X}" for b in value.encode())


def trim(value):
    begin, end = 0, len(value)
    while begin < end and ord(value[begin]) <= 32:
        begin += 1
    while end > begin and ord(value[end - 1]) <= 32:
        end -= 1
    return value[begin:end]


def target_pattern(path, token, instance, fields):
    """The exact request target for six fields, with the date and time left as groups."""
    h1, h2, module, task, status, phone = (encode(trim(v)) for v in fields)
    msg = (f"*{h1}*%0a*{h2}*%0aM%C3%B3dulo:%20_{module}_%0aTarefa:%20_{task}_%0a"
           f"Data:%20_@DATE@_%0aHora:%20_@TIME@_%0aStatus:%20_{status}_")
    target = f"{path}/send/{token}/?cmd=chat&id={instance}&to=55{phone}@c.us&msg={msg}"
    return "^" + re.escape(target).replace("@DATE@", r"(\d\d)/(\d\d)/(\d{4})").replace(
        "@TIME@", r"(\d\d):(\d\d):(\d\d)") + "$"


def check_target(what, target, pattern, started, ended):
    match = re.match(pattern, target or "")
    if not check(match is not None, what, f"got      {target}\n        expected {pattern}"):
        return
    day, month, year, hour, minute, second = (int(g) for g in match.groups())
    stamped = datetime.datetime(year, month, day, hour, minute, second)
    check(started.replace(microsecond=0) <= stamped <= ended, f"{what}: local date and time",
          f"{stamped} outside {started} .. {ended}")


class Recorder(http.server.ThreadingHTTPServer):
    """An HTTPS server on 127.0.0.1 that records every request target and answers as the first
    path segment says: ok, refuse, busy, hold, stall, silent, to-gateway, to-http, loop."""

    daemon_threads = True

    def __init__(self, certificate, key, gateway_base):
        super().__init__(("127.0.0.1", 0), RecorderHandler)
        self.context = None  # plain HTTP, without a certificate
        if certificate:
            self.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.context.load_cert_chain(certificate, key)
        self.gateway_base = gateway_base
        self.lock = threading.Lock()
        self.targets = []
        self.proxy_headers = []  # Proxy-* headers that reached this server: none should
        self.busy_answers = {}
        self.arrived = threading.Event()
        self.release = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base(self):
        return f"{'https' if self.context else 'http'}://127.0.0.1:{self.server_address[1]}"

    def get_request(self):
        sock, address = self.socket.accept()
        if not self.context:
            return sock, address
        # The handshake happens in the connection's own thread.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that gives up (timeouts, refused certificates) is part of the tests

    def seen(self, case):
        with self.lock:
            return [t for t in self.targets if t.startswith(f"/{case}/")]


class RecorderHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.settimeout(30)
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self, status, headers=(), body=b'{"status": "sent"}'):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        if re.match(r"https?://", self.path):
            # The absolute form, which a server must take as well (Wine's WinHTTP sends it
            # inside a proxy's tunnel).
            self.path = "/" + self.path.split("/", 3)[3]
        with server.lock:
            server.targets.append(self.path)
            server.proxy_headers += [name for name in self.headers
                                     if name.lower().startswith("proxy-")]
        case = self.path.split("/")[1]
        kind = case.split(".")[0]
        rest = self.path[len(case) + 1:]  # "/send/..."
        if kind == "ok":
            self.answer(200)
        elif kind == "refuse":
            self.answer(int(case.split(".")[1]), body=b'{"error": "refused"}')
        elif kind == "busy":
            with server.lock:
                server.busy_answers[case] = server.busy_answers.get(case, 0) + 1
                first_two = server.busy_answers[case] <= 2
            if first_two:
                self.answer(503, [("Retry-After", "1")], b'{"error": "busy"}')
            else:
                self.answer(200)
        elif kind == "hold":
            server.arrived.set()
            server.release.wait(30)
            self.answer(200)
        elif kind == "stall":
            # The headers and the start of a body, then nothing until the test lets go.
            body = b'{"status": "sent"}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 1000))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            server.release.wait(60)
            self.close_connection = True
        elif kind == "silent":
            self.rfile.read(1)  # until the client gives up and closes the connection
            self.close_connection = True
        elif kind == "to-gateway":
            self.answer(302, [("Location", server.gateway_base + rest)], b"")
        elif kind == "to-http":
            self.answer(302, [("Location", f"http://127.0.0.1:{server.server_address[1]}"
                                           f"/ok{rest}")], b"")
        elif kind == "loop":
            self.answer(302, [("Location", self.path)], b"")
        else:
            self.answer(404, body=b'{"error": "no such case"}')


class ConnectProxy(threading.Thread):
    """An HTTP proxy on 127.0.0.1 that tunnels CONNECT to 127.0.0.1 (named as such or as
    localhost) only and records each CONNECT target; anything else it answers 405. With
    `credentials` ("user:password") it answers a CONNECT without them in Basic with 407 on the
    same connection, and records the Proxy-Authorization values it was sent."""

    def __init__(self, credentials=None):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.targets = []
        self.authorizations = []
        self.expected = None
        if credentials:
            self.expected = "Basic " + base64.b64encode(credentials.encode()).decode()
        self.start()

    def seen(self):
        with self.lock:
            return list(self.targets)

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            client.settimeout(30)
            head = b""
            while True:
                while b"\r\n\r\n" not in head:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                if not self.expected:
                    break
                lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
                given = [line.split(":", 1)[1].strip() for line in lines[1:]
                         if line.lower().startswith("proxy-authorization:")]
                with self.lock:
                    self.authorizations.extend(given)
                if given == [self.expected]:
                    break
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                               b'Proxy-Authenticate: Basic realm="trelvo test"\r\n'
                               b"Content-Length: 0\r\n\r\n")
                head = head.split(b"\r\n\r\n", 1)[1]
            method, target = head.split(b" ")[:2]
            if method == b"GET" and target.startswith(b"http://"):
                self.forward(client, head, target)
                return
            host, _, port = target.decode().rpartition(":")
            if method != b"CONNECT" or host not in ("127.0.0.1", "localhost"):
                client.sendall(b"HTTP/1.1 405 Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with self.lock:
                self.targets.append(target.decode())
            try:
                upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                pending = head.split(b"\r\n\r\n", 1)[1]
                if pending:
                    upstream.sendall(pending)
                ends = [client, upstream]
                while True:
                    ready = select.select(ends, [], [], 30)[0]
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        (upstream if end is client else client).sendall(data)

    def forward(self, client, head, target):
        """A plain-http request in absolute form, to 127.0.0.1 only: sent on without the
        proxy's own headers, its answer relayed until the server closes."""
        host_port, _, path = target[len(b"http://"):].partition(b"/")
        host, _, port = host_port.decode().rpartition(":")
        if host not in ("127.0.0.1", "localhost"):
            client.sendall(b"HTTP/1.1 405 Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with self.lock:
            self.targets.append(target.decode())
        lines = head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]
        kept = [line for line in lines
                if not line.lower().startswith((b"proxy-", b"connection:"))]
        with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as upstream:
            upstream.sendall(b"GET /" + path + b" HTTP/1.1\r\n" + b"".join(
                line + b"\r\n" for line in kept) + b"Connection: close\r\n\r\n")
            while data := upstream.recv(65536):
                client.sendall(data)

    def stop(self):
        self.listener.close()


class Gateway:
    """trelvo-gateway on 127.0.0.1 with a data folder of its own."""

    def __init__(self, executable, data, log, *options):
        self.process = subprocess.Popen(
            [executable, "--listen", "127.0.0.1:0", "--data", str(data), *options],
            stdout=subprocess.PIPE, stderr=open(log, "wb"))
        banner = read_line(self.process.stdout.fileno(), 30, "trelvo-gateway")
        self.base = re.search(r"serving (https://127\.0\.0\.1:\d+)/", banner).group(1)
        settings = dict(re.findall(r"^(\w+) = (.*)$", (data / "trelvo.ini").read_text(), re.M))
        self.token, self.instance = settings["account_token"], settings["instance_id"]
        self.context = ssl.create_default_context(cafile=str(data / "ca.pem"))

    def messages(self):
        with urllib.request.urlopen(self.base + "/api/messages", context=self.context,
                                    timeout=10) as answer:
            return json.load(answer)["messages"]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Wine:
    """One throwaway Wine prefix with its own wineserver, on the test display."""

    def __init__(self, prefix, display):
        self.prefix = prefix
        self.server = None
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TRELVO_")}
        # An entry sent and never confirmed goes out again with the next run (resend_after = 0),
        # as in the Linux end-to-end tests, unless a check sets the wait it looks at.
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="pt_BR.UTF-8",
                        TRELVO_RESEND_AFTER="0")

    def run(self, args, bound, env=None, check_status=False, full_output=False):
        # Output goes to files, not pipes: Wine's helper processes (explorer, services) inherit
        # the handles and would hold a pipe open long after the program has ended. `full_output`:
        # standard output is /dev/full, a device that takes nothing.
        with (open("/dev/full", "wb") if full_output else tempfile.TemporaryFile()) as out, \
                tempfile.TemporaryFile() as err:
            completed = subprocess.run(["wine", *map(str, args)], env={**self.env, **(env or {})},
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       timeout=bound)
            err.seek(0)
            completed.stderr = err.read()
            if full_output:
                completed.stdout = b""
            else:
                out.seek(0)
                completed.stdout = out.read()
        if check_status and completed.returncode != 0:
            raise RuntimeError(f"wine {args[0]} failed ({completed.returncode}): "
                               f"{completed.stdout.decode(errors='replace')}"
                               f"{completed.stderr.decode(errors='replace')}")
        return completed

    def setting(self, key, name, value, kind="REG_SZ"):
        self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], 60,
                 check_status=True)

    def restart(self):
        """A fresh wineserver that stays up between programs, so each starts quickly."""
        self.stop()
        self.server = subprocess.Popen(["wineserver", "-p", "-f"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)
        if self.server is not None:
            self.server.wait(60)
            self.server = None


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class TrelvoRunner:
    """Runs Trelvo.exe with an exact Windows command line through launch.exe."""

    def __init__(self, wine, launcher, exe_windows_path, work):
        self.wine, self.launcher, self.exe, self.work = wine, launcher, exe_windows_path, work
        self.count = 0
        self.count_lock = threading.Lock()

    def run(self, arguments, env=None, bound=60, detached=False, closed_output=False,
            full_output=False):
        """`arguments` is the raw text after the program's quoted path. `detached`: with no
        standard handles and no console, as Task Scheduler starts it; `closed_output`: standard
        output is a pipe whose reader has gone; `full_output`: it is /dev/full."""
        with self.count_lock:
            self.count += 1
            line_file = self.work / f"command-{self.count}.txt"
        line_file.write_bytes(f'"{self.exe}" {arguments}'.encode())
        started = datetime.datetime.now()
        option = ["--detached"] if detached else ["--closed-output"] if closed_output else []
        completed = self.wine.run([self.launcher, *option, bound * 1000, windows_path(line_file)],
                                  bound + 30, env, full_output=full_output)
        completed.started, completed.ended = started, datetime.datetime.now()
        # Trelvo.exe ends every line it writes to a file or pipe with CR LF; the checks read
        # lines, so they get them with LF alone (Wine's own messages on stderr have LF).
        completed.lone_lf = b"\n" in completed.stdout.replace(b"\r\n", b"")
        completed.err = completed.stderr.decode(errors="replace").replace("\r\n", "\n")
        completed.out = completed.stdout.decode(errors="replace").replace("\r\n", "\n")
        return completed


def quoted(*values):
    return " ".join(f'"{v}"' for v in values)


def run_unit_tests(wine, build):
    print("== unit tests under Wine")
    # One test program per layer, and the Windows layers' own.
    for exe in sorted((build / "src").glob("trelvo_*_tests.exe")):
        name = exe.stem
        # The clock test expects the user's locale to be de-DE.
        completed = wine.run([exe, "--gtest_brief=1"], 300, {"LC_ALL": "de_DE.UTF-8"})
        output = (completed.stdout + completed.stderr).decode(errors="replace")
        passed = re.findall(r"^\[  PASSED  \] (\d+) tests?", output, re.M)
        failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+)", output, re.M)))
        check(completed.returncode == 0 and passed and not failed,
              f"{name}: {passed[0] if passed else 'no'} tests passed",
              f"failed: {', '.join(failed)}\n{output[-3000:]}")


def check_executable(exe):
    print("== Trelvo.exe as a file")
    header = subprocess.run(["i686-w64-mingw32-objdump", "-f", exe], capture_output=True,
                            text=True, check=True).stdout
    check("file format pei-i386" in header and "architecture: i386" in header,
          "PE32 for i386", header)
    size = exe.stat().st_size
    check(size < 1024 * 1024, f"smaller than 1 MB ({size} bytes)")
    private = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], capture_output=True,
                             text=True, check=True).stdout
    check(re.search(r"^Subsystem\s+00000002", private, re.M) is not None,
          "GUI subsystem: no console window flashes up")
    versions = dict(re.findall(r"^Major(Subsystem|OSystem)Version\s+(\d+)", private, re.M))
    minors = dict(re.findall(r"^Minor(Subsystem|OSystem)Version\s+(\d+)", private, re.M))
    check(versions.get("Subsystem") == "6" and minors.get("Subsystem") == "0"
          and versions.get("OSystem") == "6", "subsystem and OS version 6.0 (Vista)",
          f"{versions} {minors}")
    dlls = sorted({d.lower() for d in re.findall(r"DLL Name: (\S+)", private)})
    unknown = [d for d in dlls if d not in KNOWN_DLLS]
    check(dlls and not unknown, f"imports only KnownDLLs: {', '.join(dlls)}",
          f"not KnownDLLs, so a planted copy would load: {unknown}")
    static_window_dlls = [d for d in dlls if d in ("user32.dll", "gdi32.dll")]
    check(not static_window_dlls, "user32 and gdi32 are delay-loaded, not imported",
          f"imported, so Wine loads imm32 by name before wWinMain runs: {static_window_dlls} "
          "(add the function to src/resources/DLL.def)")
    types = set(re.findall(r"^0[0-9a-f]{2}   Entry: ID: 0x0*([0-9a-f]+),", private, re.M))
    check({"3", "b", "e", "10", "18"} <= types,
          "resources: icon, event log messages, version information, manifest",
          f"resource types {sorted(types)}")
    check_resources(exe)


def check_resources(exe):
    """The version information and the manifest as Windows reads them."""
    rc = subprocess.run(["i686-w64-mingw32-windres", "-i", exe, "-O", "rc"], capture_output=True,
                        text=True, check=True).stdout
    version = re.search(r'project\(trelvo VERSION (\d+)\.(\d+)\.(\d+)',
                        (Path(__file__).parents[2] / "CMakeLists.txt").read_text())
    dotted = ".".join(version.groups())
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
    check(values.get("FileVersion") == dotted and values.get("ProductVersion") == dotted
          and re.search(r"FILEVERSION " + ", ".join(version.groups()) + ", 0", rc),
          f"version information {dotted}, the project's version", str(values))
    check(values.get("ProductName") == "Trelvo" and values.get("OriginalFilename") == "Trelvo.exe"
          and values.get("FileDescription", "").startswith("Trelvo - ")
          and "Copyright" in values.get("LegalCopyright", ""),
          "product, description and copyright", str(values))
    manifest = "".join(re.findall(r'^\s*"(.*)\\n"$', rc.split("RT_MANIFEST", 1)[-1], re.M))
    manifest = manifest.replace('""', '"')
    check('level="asInvoker"' in manifest and 'uiAccess="false"' in manifest,
          "manifest: runs as the invoker", manifest[:300])
    check(set(re.findall(r'supportedOS Id="\{([0-9a-f-]+)\}"', manifest)) == SUPPORTED_OS,
          "manifest: supported on Vista, 7, 8, 8.1, 10 and 11")
    check("<dpiAware" in manifest and "PerMonitorV2" in manifest,
          "manifest: per-monitor DPI aware, as the window code draws")
    check(re.search(r"MessageId = 0x1\n\s*%1\\r\\n", rc) is not None,
          "message table: event 1 is the run's line itself (%1)")


def check_window(wine, runner, recorder, probe, gateway, expected_client):
    """The sender's window while it waits for a held answer, as another program sees it."""
    recorder.arrived.clear()
    recorder.release.clear()
    result = {}
    trelvo = threading.Thread(target=lambda: result.update(run=runner.run(
        quoted("W1", "W2", "M", "T", "S", "11987654321"),
        {"TRELVO_BASE_ADDRESS": recorder.base + "/hold"})))
    trelvo.start()
    try:
        arrived = recorder.arrived.wait(60)
        check(arrived, "the request arrives while the window exists")
        seen = wine.run([probe, TITLE], 60) if arrived else None
        xwindows = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"],
                                  env=wine.env, capture_output=True, text=True, timeout=30)
    finally:
        recorder.release.set()
        trelvo.join(90)
    if seen is None:
        return
    info = json.loads(seen.stdout.decode() or '{"found": false}')
    if not check(info.get("found"), f"a window titled \"{TITLE}\" exists", seen.stdout):
        return
    check(info["client"] == expected_client,
          f"client area {expected_client[0]} x {expected_client[1]} at {info['dpi']} DPI",
          f"got {info['client']}")
    style = info["style"]
    check(style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU and style & WS_MINIMIZEBOX,
          "caption, system menu and minimise box", hex(style))
    check(not style & WS_THICKFRAME and not style & WS_MAXIMIZEBOX,
          "single fixed border: no sizing frame, no maximise box", hex(style))
    check(xwindows.stdout.strip() != "", "Wine made an X window of that title on the display",
          xwindows.stderr)
    run = result.get("run")
    check(run is not None and run.returncode == 0, "the held run then ends delivered",
          run.err if run else "no result")


def install(wine, name, exe, settings):
    """A folder C:\\NAME holding a copy of Trelvo.exe and a trelvo.ini with `settings`."""
    folder = wine.prefix / "drive_c" / name
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(exe, folder / "Trelvo.exe")
    lines = "".join(f"{key} = {value}\r\n" for key, value in settings.items())
    (folder / "trelvo.ini").write_bytes(f"[gateway]\r\n{lines}".encode())
    # For its owner alone, as it holds the account token (Wine makes the access list from the
    # mode): a file others may read gets a warning on every run.
    (folder / "trelvo.ini").chmod(0o600)
    return folder


def gateway_settings(gateway):
    return {"base_address": gateway.base, "account_token": gateway.token,
            "instance_id": gateway.instance}


# The system DLLs a run loads by name: WinHTTP itself, the one WinHTTP delay-loads (crypt32, for
# the certificate chain), and the window system's imm32, which Windows maps from System32 (a
# KnownDLL) while Wine, which has no KnownDLLs, loads it by name with user32 and gdi32: those
# two are delay-loaded, so that this happens only after System32 is the only folder searched.
PLANTED_DLLS = ("winhttp", "crypt32", "imm32")


def check_planted_dll(wine, exe, helpers, gateway, work):
    """System DLLs planted beside Trelvo.exe, with Wine told to prefer such files over its own:
    a plain LoadLibrary loads each (so the test can see a planted DLL), Trelvo.exe, sending and
    showing its window, loads none."""
    print("== winhttp.dll, crypt32.dll and imm32.dll planted beside Trelvo.exe are not loaded")
    folder = install(wine, "Planted", exe, gateway_settings(gateway))
    for name in PLANTED_DLLS:
        shutil.copy(helpers / "winhttp.dll", folder / f"{name}.dll")
    shutil.copy(helpers / "load_library.exe", folder / "load_library.exe")
    marker = work / "planted-dll-loaded"
    overrides = ",".join(PLANTED_DLLS)
    env = {"WINEDLLOVERRIDES": f"mscoree,mshtml=;{overrides}=n,b",
           "TRELVO_TEST_PLANTED_MARKER": windows_path(marker)}
    for name in PLANTED_DLLS:
        control = wine.run([folder / "load_library.exe", f"{name}.dll"], 60, env)
        check(control.returncode == 0 and marker.exists(),
              f"control: a plain LoadLibrary(\"{name}.dll\") loads the planted file",
              f"status {control.returncode}, marker {marker.exists()}")
        marker.unlink(missing_ok=True)
    runner = TrelvoRunner(wine, helpers / "launch.exe", r"C:\Planted\Trelvo.exe", work)
    # One planted at a time, so that a failure names the DLL that was loaded.
    for name in PLANTED_DLLS:
        for other in PLANTED_DLLS:
            (folder / f"{other}.dll").unlink(missing_ok=True)
        shutil.copy(helpers / "winhttp.dll", folder / f"{name}.dll")
        before = len(gateway.messages())
        run = runner.run(quoted("Planted", "H2", "M", "T", "S", "11987654321"), env)
        check(run.returncode == 0 and len(gateway.messages()) == before + 1,
              f"{name}.dll planted: Trelvo.exe delivers with System32's", f"{run.returncode}: {run.err}")
        check(not marker.exists(), f"the planted {name}.dll was never loaded")
        marker.unlink(missing_ok=True)


def check_stalled_body(runner, recorder):
    """A 2xx whose body stops coming: the answer is its headers, so the run ends delivered at once
    rather than at the deadline."""
    print("== a 2xx whose body stalls ends the run at once")
    recorder.release.clear()
    try:
        began = time.monotonic()
        run = runner.run(quoted("Stall", "H2", "M", "T", "S", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": recorder.base + "/stall", "TRELVO_TIMEOUT": "60"},
                         bound=90)
        took = time.monotonic() - began
    finally:
        recorder.release.set()
    check(run.returncode == 0 and run.err == "" and len(recorder.seen("stall")) == 1,
          "exit status 0, nothing on standard error", f"{run.returncode}: {run.err}")
    check(took < 20, f"ended in {took:.1f} s, long before the 60 s deadline")


def check_setup_check(runner, gateway, untrusted_gateway, recorder, settings):
    """--check: green against the gateway whose authority the prefix trusts, which refuses the
    probe of a send address that can send nothing; red at the tls step against one it does not
    trust, red at the send address against a server that answers 200 to anything, red at the
    settings file's permissions when its access list lets everyone in (Wine makes the list from
    the file's mode); none sends a notification."""
    print("== --check")
    before = len(gateway.messages())
    mode = settings.stat().st_mode & 0o777
    settings.chmod(0o644)
    run = runner.run("--check")
    check(run.returncode == 3 and re.search(
              r"^fail  permissions of the settings file: .*open to other users.*; fix: .*icacls",
              run.out, re.M),
          "--check fails (status 3) when everyone may read trelvo.ini",
          f"{run.returncode}: {run.err}{run.out}")
    # An ordinary run sees the same access list, and warns once; it still sends.
    run = runner.run(quoted("Shared", "H2", "M", "T", "S", "11987654321"))
    check(run.returncode == 0 and len(gateway.messages()) == before + 1
          and re.fullmatch(r'trelvo: warning: settings file (.+\\trelvo\.ini) is readable by '
                           r'other users and holds the account token; restrict it with: icacls '
                           r'"\1" /inheritance:r /grant:r "[^"%]+:F"( /remove "\*S-[0-9-]+")*\n',
                           run.err),
          "an ordinary run warns that everyone may read trelvo.ini, naming icacls, and sends",
          f"{run.returncode}: {run.err}")
    before = len(gateway.messages())
    settings.chmod(0o600)
    run = runner.run(quoted("Owner only", "H2", "M", "T", "S", "11987654321"))
    check(run.returncode == 0 and run.err == "" and len(gateway.messages()) == before + 1,
          "with trelvo.ini for its owner only, an ordinary run does not warn",
          f"{run.returncode}: {run.err}")
    before = len(gateway.messages())
    run = runner.run("--check")
    check(re.search(r"^ok    permissions of the settings file: .* is for its owner only", run.out,
                    re.M), "--check: trelvo.ini is for its owner only", run.out)
    check(run.returncode == 0 and "all checks passed" in run.out and "\nfail " not in run.out,
          "--check passes against the trusted gateway", f"{run.returncode}: {run.err}{run.out}")
    check(re.search(r"^ok    tls: handshake with 127\.0\.0\.1 verified", run.out, re.M),
          "--check verified the secure connection", run.out)
    check(gateway.token not in run.out and gateway.instance not in run.out,
          "--check masks the secrets")
    check(re.search(r"^ok    send address: https://127\.0\.0\.1:\d+/send/trelvo-check-[0-9a-f]{16}/"
                    r"\?cmd=chat, which can send nothing .* is refused \(HTTP 401\), as a gateway "
                    r"refuses it$", run.out, re.M),
          "--check: the gateway refuses the probe of a send address that can send nothing", run.out)
    run = runner.run("--check", {"TRELVO_BASE_ADDRESS": f"{recorder.base}/ok.catch-all"})
    probes = [t for t in recorder.seen("ok.catch-all") if t != "/ok.catch-all/"]
    check(run.returncode == 3 and re.search(r"^fail  send address: .* is answered HTTP 200: .* is "
                                            r"not a messaging gateway of this kind.*; fix: set "
                                            r"base_address to the gateway's address", run.out, re.M)
          and 'check failed at "send address"' in run.err
          and len(probes) == 1
          and re.fullmatch(r"/ok\.catch-all/send/trelvo-check-[0-9a-f]{16}/\?cmd=chat", probes[0]),
          "--check fails at the send address (status 3) against a server that takes anything, "
          "and sends it only the probe", f"{run.returncode}: {run.err}{run.out}{probes}")
    run = runner.run("--check", {"TRELVO_BASE_ADDRESS": untrusted_gateway.base})
    check(run.returncode == 5 and re.search(r"^fail  tls: .*; fix: import the authority", run.out,
                                            re.M) and 'check failed at "tls"' in run.err,
          "--check fails at tls (status 5) against an authority the prefix does not trust",
          f"{run.returncode}: {run.err}{run.out}")
    check(len(gateway.messages()) == before and not untrusted_gateway.messages(),
          "--check sent no notification")
    settings.chmod(mode)


def icacls_arguments(fix):
    """The arguments of the icacls command a fix names, unquoted: PATH, then its options."""
    match = re.search(r'icacls "([^"]+)"(.*)$', fix)
    if match is None:
        return None
    return [match.group(1)] + [t.strip('"') for t in re.findall(r'"[^"]*"|\S+', match.group(2))]


def check_access_list_fix(runner, helpers, work):
    """An outbox folder and a settings file open to everyone: --check names the accounts by
    name (LookupAccountSid), not as raw SIDs, and its fix is one icacls command for this account
    by name (no %USERNAME%, which PowerShell does not expand), with (OI)(CI) for the folder.
    Wine's icacls does nothing, and Wine keeps no access list set on an existing folder:
    apply_icacls.exe makes a new folder with the access list the command gives, through the API,
    and --check passes the step with the outbox there."""
    print("== --check: an access list open to others, and the icacls fix")
    folder = work / "open-to-all"
    folder.mkdir(exist_ok=True)
    outbox = folder / "outbox"
    outbox.mkdir(exist_ok=True)
    outbox.chmod(0o777)
    env = {"TRELVO_OUTBOX": windows_path(outbox)}
    run = runner.run("--check", env)
    line = next((l for l in run.out.splitlines()
                 if l.startswith("fail  permissions of the outbox: ")), "")
    fix = line.split("; fix: ", 1)[1] if "; fix: " in line else ""
    check(run.returncode == 9 and re.search(r"[A-Za-z][^(]* \(S-1-[0-9-]+\)[ ,]", line)
          and " may enter" in line,
          "an outbox open to others fails, naming who may enter by name and SID", run.out)
    arguments = icacls_arguments(fix)
    check(arguments is not None and "%" not in fix and re.search(r'/grant:r "[^"]+:\(OI\)\(CI\)F"', fix)
          and "/inheritance:r" in fix,
          "its fix: icacls for this account by name, (OI)(CI) for the folder, no variable", fix)
    if arguments:
        mended = folder / "mended-outbox"
        applied = runner.wine.run([helpers / "apply_icacls.exe", "--into", windows_path(mended),
                                   *arguments], 60)
        run = runner.run("--check", {"TRELVO_OUTBOX": windows_path(mended)})
        line = next((l for l in run.out.splitlines()
                     if l.startswith(("ok    permissions of the outbox",
                                      "fail  permissions of the outbox"))), "")
        check(applied.returncode == 0 and line.startswith("ok    "),
              "that access list, made through the API, passes the outbox's permissions step",
              f"{applied.returncode}: {applied.stderr.decode(errors='replace')} {line}")


def check_settings_as_windows_writes_them(runner, gateway, work):
    """trelvo.ini saved by Notepad as "Unicode" (UTF-16 LE) or as UTF-16 BE, both with a byte
    order mark, and with names in another letter case: read like UTF-8. A key given twice is an
    error naming both lines."""
    print("== settings files as Windows writes them")
    text = (f"; saved by Notepad\r\n[Gateway]\r\nBase_Address = {gateway.base}\r\n"
            f"ACCOUNT_TOKEN = {gateway.token}\r\ninstance_id = {gateway.instance}\r\n")
    for name, encoding in (("utf-16-le", "utf-16-le"), ("utf-16-be", "utf-16-be")):
        settings = work / f"trelvo-{name}.ini"
        settings.write_bytes("\ufeff".encode(encoding) + text.encode(encoding))
        settings.chmod(0o600)
        before = len(gateway.messages())
        run = runner.run(f'--config "{windows_path(settings)}" '
                         + quoted("Backup", "b", "c", "d", "e", "11987654321"))
        check(run.returncode == 0 and len(gateway.messages()) == before + 1,
              f"a {name} trelvo.ini with [Gateway] and Base_Address delivers",
              f"{run.returncode}: {run.err}")
    twice = work / "trelvo-twice.ini"
    twice.write_bytes(("\ufeff" + text + "base_address = https://127.0.0.1:1\r\n")
                      .encode("utf-16-le"))
    run = runner.run(f'--config "{windows_path(twice)}" '
                     + quoted("Backup", "b", "c", "d", "e", "11987654321"))
    check(run.returncode == 3 and "(lines 3 and 6)" in run.err,
          "a key given twice is an error naming both lines", f"{run.returncode}: {run.err}")

    # Saved as "ANSI", older Notepad's default: not UTF-8 and no byte order mark. The accented
    # outbox path is read in the ANSI code page (Wine's is Windows-1252), and --check says so.
    ansi = work / "trelvo-ansi.ini"
    ansi.write_bytes((f"[gateway]\r\nbase_address = {gateway.base}\r\n"
                      f"account_token = {gateway.token}\r\ninstance_id = {gateway.instance}\r\n"
                      "outbox = Saída\r\n").encode("cp1252"))
    ansi.chmod(0o600)
    run = runner.run(f'--config "{windows_path(ansi)}" --check')
    check(f"ok    setting outbox: Saída (from {windows_path(ansi)})" in run.out
          and re.search(r"^warn  settings file: .*trelvo-ansi\.ini is not UTF-8 and has no byte "
                        r"order mark: read as Windows-1252, the system's ANSI code page", run.out,
                        re.M),
          "--check reads an ANSI trelvo.ini in the code page and warns that it did",
          f"{run.returncode}: {run.err}{run.out}")
    before = len(gateway.messages())
    run = runner.run(f'--config "{windows_path(ansi)}" '
                     + quoted("Backup", "b", "c", "d", "e", "11987654321"))
    folders = sorted(p.name for p in work.iterdir() if p.name.startswith("Sa"))
    check(run.returncode == 0 and len(gateway.messages()) == before + 1
          and folders == ["Saída"] and "\ufffd" not in run.err,
          "an ANSI trelvo.ini delivers, its outbox folder named as written (Saída)",
          f"{run.returncode}: {run.err}; folders {folders}")


def check_package(build, exe, wine, helpers, work):
    """The zip the windows-package target makes: Trelvo.exe, a sample trelvo.ini that works as it
    stands, a short README, the flush task's script; text with Windows line ends."""
    print("== the zip")
    zips = sorted(build.glob("Trelvo-*-windows.zip"))
    if not check(len(zips) == 1, "one Trelvo-VERSION-windows.zip", str(zips)):
        return
    with zipfile.ZipFile(zips[0]) as package:
        names = sorted(package.namelist())
        expected = ["README.txt", "Trelvo.exe", "register-flush-task.ps1", "trelvo.ini"]
        check(names == expected,
              "holds Trelvo.exe, trelvo.ini, README.txt and register-flush-task.ps1", str(names))
        if names != expected:
            return
        check(package.read("Trelvo.exe") == exe.read_bytes(), "the Trelvo.exe just built")
        texts = [package.read(name) for name in ("README.txt", "trelvo.ini",
                                                 "register-flush-task.ps1")]
        check(all(b"\r\n" in t and b"\n" not in t.replace(b"\r\n", b"") for t in texts),
              "README.txt, trelvo.ini and register-flush-task.ps1 with Windows line ends")
        check(b"--check" in texts[0] and b"register-flush-task.ps1" in texts[0],
              "README.txt shows --check and the flush task")
        check(not re.search(rb"docs/|\.md\b", texts[0]),
              "README.txt stands alone: it sends readers to no page the zip lacks",
              str(re.findall(rb".*(?:docs/|\.md\b).*", texts[0])))
        folder = wine.prefix / "drive_c" / "Unzipped"
        folder.mkdir()
        package.extractall(folder)
    runner = TrelvoRunner(wine, helpers / "launch.exe", r"C:\Unzipped\Trelvo.exe", work)
    run = runner.run("--dry-run " + quoted("H1", "H2", "M", "T", "S", "11987654321"))
    check(run.returncode == 0 and "Request (account token and instance id masked)" in run.out,
          "the sample trelvo.ini beside Trelvo.exe passes a dry run as it stands",
          f"{run.returncode}: {run.err}{run.out}")


STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"


def log_lines(path):
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def check_run_record(runner, gateway, work, closed_port):
    """A record of every run: started as Task Scheduler starts it (no standard handles, no
    console) against a gateway that is down, a run leaves its line in the `log` file and reports
    to the Application event log. Wine's event log keeps nothing; its err channel shows the call."""
    print("== a record of every run: the log file and the event log")
    log = work / "runs.log"
    down = {"TRELVO_BASE_ADDRESS": f"https://127.0.0.1:{closed_port}", "TRELVO_RETRIES": "0",
            "TRELVO_LOG": windows_path(log), "WINEDEBUG": "-all,err+eventlog"}
    secrets = (gateway.token, gateway.instance)
    run = runner.run(quoted("Nobody", "H2", "M", "T", "S", "11987654321"), down, detached=True)
    lines = log_lines(log)
    check(run.returncode == 5 and len(lines) == 1 and re.match(
        STAMP + r' not-reachable 5 module="M" task="T" phone=\*{7}4321 not sent: the gateway '
        r"is not reachable \(", lines[0]),
        "no standard handles, gateway down: exit status 5 and one line in the log file",
        f"{run.returncode}: {lines} {run.err}")
    check(log.read_bytes().endswith(b"\r\n") and b"\n" not in log.read_bytes().replace(b"\r\n", b""),
          "the log's lines end with CR LF, as Notepad reads them", repr(log.read_bytes()[-80:]))
    wine_err = run.stderr.decode(errors="replace")
    events = re.findall(r'err:eventlog:ReportEventW L"(.*)"', wine_err)
    check(len(events) == 1 and events[0].startswith("not sent: the gateway is not reachable"),
          "the same line went to the Application event log as an error", wine_err[-1500:])
    check(not any(s in "\n".join(lines + events) for s in secrets), "neither shows a secret")

    run = runner.run(quoted("Console", "H2", "M", "T", "S", "11987654321"), down)
    check(run.returncode == 5 and "trelvo: not sent: the gateway is not reachable" in run.err
          and "ReportEventW" not in run.err and len(log_lines(log)) == 2,
          "standard error connected: the line goes there, not to the event log; logged too",
          run.err)

    # Runs at the same moment: every line whole, none lost.
    results = []
    threads = [threading.Thread(target=lambda n=n: results.append(runner.run(
        quoted(f"Burst {n}", "H2", "M", "T", "S", "11987654321"),
        {"TRELVO_LOG": windows_path(log), "TRELVO_BASE_ADDRESS": gateway.base})))
        for n in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    lines = log_lines(log)
    delivered = [l for l in lines if re.fullmatch(
        STAMP + r' delivered 0 module="M" task="T" phone=\*{7}4321 the gateway took the '
        "notification", l)]
    check(len(results) == 6 and all(r.returncode == 0 for r in results) and len(delivered) == 6
          and len(lines) == 8, "six runs at once: six whole \"delivered\" lines", "\n".join(lines))

    # No phone number (an unset %FONE%): status 0 as callers rely on, but a record of it, and a
    # warning event where no console shows anything.
    record = work / "nothing.log"
    quiet = {"TRELVO_LOG": windows_path(record), "TRELVO_BASE_ADDRESS": gateway.base,
             "WINEDEBUG": "-all,err+eventlog,warn+eventlog"}
    run = runner.run(quoted("Batch", "H2", "M", "T", "S"), quiet, detached=True)
    lines = log_lines(record)
    # Wine's event log shows a warning on its warn channel, an error on its err channel.
    events = re.findall(r'warn:eventlog:ReportEventW L"(.*)"', run.stderr.decode(errors="replace"))
    check(run.returncode == 0 and len(lines) == 1 and re.fullmatch(
        STAMP + r' nothing-to-send 0 module="M" task="T" phone=- nothing to send: no phone '
        r"number .*", lines[0]) and len(events) == 1
          and events[0].startswith("nothing to send: no phone number"),
          "no phone number, no console: exit status 0, a nothing-to-send line and a warning event",
          f"{run.returncode}: {lines} {events}")
    run = runner.run("--flsuh", quiet)
    lines = log_lines(record)
    check(run.returncode == 2 and len(lines) == 2
          and re.fullmatch(STAMP + r" usage-error 2 unknown option --flsuh; .*", lines[1]),
          "a mistyped option: status 2 and its line in the log", f"{run.returncode}: {lines}")


def check_run_job(runner, gateway, helpers):
    """Trelvo.exe --run: the job gets exactly its arguments and the standard handles, its exit
    code is Trelvo.exe's, and its outcome is the STATUS the gateway stores."""
    print("== --run: a job wrapped")
    job = windows_path(helpers / "print_args.exe")
    values = quoted("Backup", "Servidor", "ERP", "Noturno", "11987654321")
    rows = [
        # what, the job's arguments as Trelvo.exe's command line gives them, what the job
        # prints, the exit status, the STATUS pattern
        ("exit 0, arguments as given", r'"a b" "C:\dir\" "" "tab	x" relatório',
         "[a b]\n[C:\\dir\\]\n[]\n[tab\tx]\n[relatório]\n", 0, r"OK em \d+ s"),
        ("exit 3 passed through", '--exit 3 x', "[x]\n", 3, r"FALHOU \(código 3\) em \d+ s"),
        ("exit 255 passed through", '--exit 255', "", 255,
         r"FALHOU \(código 255\) em \d+ s"),
        # Trelvo.exe's window, shown or hidden, is made only once the job has ended.
        ("no window while the job runs", f'--window "{TITLE}"', f"[window {TITLE}: no]\n", 0,
         r"OK em \d+ s"),
    ]
    for what, arguments, printed, status, pattern in rows:
        run = runner.run(f"--run {values} -- \"{job}\" {arguments}")
        stored = gateway.messages()
        text = stored[0].get("text", "") if stored else ""
        match = re.search(r"\nStatus: _(.*)_$", text)
        check(run.returncode == status and run.out.replace("\r\n", "\n") == printed
              and run.err == "",
              f"{what}: exit status {status}, the job's own output",
              f"{run.returncode}: out {run.out!r} err {run.err!r}")
        check(match is not None and re.fullmatch(pattern, match.group(1)) is not None,
              f"{what}: the gateway stored its STATUS", repr(text[-80:]))
    run = runner.run(f"--run {values} -- \"C:\\nowhere\\missing.exe\" x")
    stored = gateway.messages()
    check(run.returncode == 127 and stored and stored[0].get("text", "").endswith(
        "Status: _FALHOU (não iniciou: comando não encontrado) em 0 s_"),
        "a job that is not found: 127, and the notification says it did not start",
        f"{run.returncode}: {run.err} {stored[0].get('text', '')[-80:] if stored else ''}")
    before = len(gateway.messages())
    run = runner.run(f"--run {quoted('H1', 'H2', 'M', 'T', '0800 123 4567')} -- \"{job}\" x")
    check(run.returncode == 2 and run.out == "" and len(gateway.messages()) == before,
          "a wrong phone: status 2, and the job never ran", f"{run.returncode}: {run.out!r}")


def check_redirected_output(runner, gateway):
    """Output redirected to a file or pipe (`--help > f`, `--outbox > f`) as Windows reads it:
    UTF-8 lines that end with CR LF."""
    print("== redirected output as Windows reads it")
    for args in ("--help", "--dry-run " + quoted("H1", "H2", "M", "T", "S", "11987654321")):
        run = runner.run(args, {"TRELVO_BASE_ADDRESS": gateway.base})
        check(run.returncode == 0 and run.stdout.count(b"\r\n") > 3 and not run.lone_lf,
              f"{args.split()[0]}: every line of standard output ends with CR LF",
              repr(run.stdout[:160]))


def check_jobs_bat(wine, exe, gateway, helpers, work):
    """docs/jobs.md's .bat recipe, run by cmd as a task would run it: it ends with the job's
    status, and the notification carries the job's outcome."""
    print("== docs/jobs.md: the .bat recipe")
    page = (Path(__file__).resolve().parents[2] / "docs" / "jobs.md").read_text()
    recipe = re.search(r"```bat\n(@echo off\n.*?)```", page, re.S)
    check(recipe is not None, "docs/jobs.md has a .bat recipe that starts with @echo off")
    if recipe is None:
        return
    job = windows_path(helpers / "print_args.exe")
    # The build's Trelvo.exe, on a path cmd reads alike in every code page, settings from the
    # environment.
    text = recipe.group(1).replace(r'"C:\Programas\Trelvo\Trelvo.exe"', f'"{windows_path(exe)}"')
    text = text.replace(r'"C:\Backup\backup.exe" /full', f'"{job}" --exit 3 full')
    bat = work / "nightly.bat"
    bat.write_bytes(text.replace("\n", "\r\n").encode("ascii"))
    run = wine.run(["cmd", "/c", windows_path(bat)], 120,
                   {"TRELVO_BASE_ADDRESS": gateway.base, "TRELVO_ACCOUNT_TOKEN": gateway.token,
                    "TRELVO_INSTANCE_ID": gateway.instance})
    stored = gateway.messages()
    latest = stored[0].get("text", "") if stored else ""
    check(run.returncode == 3 and re.search(r"\nStatus: _FALHOU \(código 3\) em \d+ s_$", latest),
          "the .bat ends with the job's status 3, and the gateway got its outcome",
          f"{run.returncode}: {run.stderr.decode(errors='replace')[-500:]} {latest[-80:]}")


def check_lost_output(runner, gateway):
    """Output that cannot be written to the handle the caller gave (a pipe whose reader has
    gone, a full device) ends with status 1, as on Linux; with no handle and no console (Task
    Scheduler) the output has nowhere to go and the run ends as it would have."""
    print("== standard output that cannot be written")
    lost = "trelvo: standard output could not be written"
    for what, option in (("a pipe whose reader has gone", {"closed_output": True}),
                         ("a full device", {"full_output": True})):
        for arguments in ("--help", "--dry-run " + quoted("H1", "H2", "M", "T", "S",
                                                          "11987654321")):
            run = runner.run(arguments, {"TRELVO_BASE_ADDRESS": gateway.base}, **option)
            check(run.returncode == 1 and run.err.startswith(lost),
                  f"{arguments.split()[0]} to {what}: exit status 1 and one line",
                  f"{run.returncode}: {run.err}")
    run = runner.run("--help", detached=True)
    check(run.returncode == 0, "--help with no handle and no console: exit status 0",
          f"{run.returncode}: {run.err}")
    before = len(gateway.messages())
    run = runner.run(quoted("Lost", "H2", "M", "T", "S", "11987654321"),
                     {"TRELVO_BASE_ADDRESS": gateway.base}, closed_output=True)
    check(run.returncode == 0 and len(gateway.messages()) == before + 1,
          "a send, which writes nothing to standard output, is unchanged by it",
          f"{run.returncode}: {run.err}")


def check_answers_while_sending(runner, recorder, probe, work, outbox=None):
    """While a send is held, the hidden window answers other programs at once: WM_NULL and
    WM_QUERYENDSESSION within SendMessageTimeout's 200 ms, and at WM_ENDSESSION the run records
    that the session ended mid-send and ends. With an outbox the notification is already in it
    (status 8) and the next flush delivers it."""
    print("== the window answers while a notification is in flight"
          + (", with an outbox" if outbox else ""))
    recorder.arrived.clear()
    recorder.release.clear()
    log = work / ("session-outbox.log" if outbox else "session.log")
    env = {"TRELVO_LOG": windows_path(log)}
    if outbox:
        env["TRELVO_OUTBOX"] = windows_path(outbox)
    result = {}
    trelvo = threading.Thread(target=lambda: result.update(run=runner.run(
        quoted("Session", "H2", "M", "T", "S", "11987654321"),
        {"TRELVO_BASE_ADDRESS": recorder.base + "/hold", **env})))
    trelvo.start()
    answers = {}
    try:
        if check(recorder.arrived.wait(60), "the request arrives and is held"):
            for message in ("null", "query-end-session", "end-session"):
                probed = runner.wine.run([probe, TITLE, message], 60)
                answers[message] = json.loads(probed.stdout.decode() or '{"found": false}')
        trelvo.join(30)
    finally:
        recorder.release.set()
        trelvo.join(90)
    null, query = answers.get("null", {}), answers.get("query-end-session", {})
    check(null.get("answered") is True, "WM_NULL answered within 200 ms", str(null))
    check(query.get("answered") is True and query.get("result") == 1,
          "WM_QUERYENDSESSION answered TRUE within 200 ms: shutdown is never held", str(query))
    run = result.get("run")
    lines = log_lines(log)
    status, word = (8, "queued") if outbox else (6, "not-confirmed")
    check(run is not None and run.returncode == status and "the session ended" in run.err
          and len(run.err.splitlines()) == 1,
          f"WM_ENDSESSION: exit status {status}, one line saying the session ended mid-send",
          f"{run.returncode if run else None}: {run.err if run else ''}")
    check(len(lines) == 1 and re.match(STAMP + f" {word} {status} .*the session ended", lines[0]),
          "and that line is in the log file", str(lines))
    if outbox:
        run = runner.run("--flush", {"TRELVO_BASE_ADDRESS": recorder.base + "/ok.flushed", **env})
        check(run.returncode == 0 and len(recorder.seen("ok.flushed")) == 1
              and "1 delivered" in run.out,
              "the next flush delivers the notification the session's end interrupted",
              f"{run.returncode}: {run.out}{run.err}")


def check_tls_advice(runner, gateway, untrusted_gateway):
    """A refused certificate gets one line naming the Windows fix, never ca_file; a ca_file, even
    one that does not exist, never stops a send: it warns once, naming the fix."""
    print("== TLS advice and ca_file on Windows")
    run = runner.run(quoted("TLS", "H2", "M", "T", "S", "11987654321"),
                     {"TRELVO_BASE_ADDRESS": untrusted_gateway.base})
    check(run.returncode == 5 and len(run.err.splitlines()) == 1
          and "certutil -addstore Root" in run.err and "ca_file" not in run.err,
          "an untrusted authority: one line naming certutil, not ca_file", run.err)
    before = len(gateway.messages())
    run = runner.run(quoted("CA file", "H2", "M", "T", "S", "11987654321"),
                     {"TRELVO_CA_FILE": r"C:\nowhere\ca.pem"})
    check(run.returncode == 0 and len(gateway.messages()) == before + 1
          and run.err.startswith("trelvo: warning: setting ca_file is not used on Windows")
          and "certutil -addstore Root" in run.err and len(run.err.splitlines()) == 1,
          "a ca_file that does not exist: delivered, with one warning naming certutil",
          f"{run.returncode}: {run.err}")


def check_proxy(wine, runner, helpers, recorder):
    """Through a CONNECT proxy on 127.0.0.1: the proxy setting, the user's proxy from Internet
    Options, and the WinHTTP default proxy ("netsh winhttp set proxy"). The server is named
    localhost: Wine's WinHTTP skips CONNECT when the proxy and the server have the same host
    name, whatever their ports. (Inside the tunnel Wine's WinHTTP sends the request target in
    absolute form, which trelvo-gateway does not take; the recording server does.)"""
    print("== through a CONNECT proxy")
    proxy = ConnectProxy()
    address = f"127.0.0.1:{proxy.port}"
    local = recorder.base.replace("127.0.0.1", "localhost")
    target = local.split("//")[1]
    connections = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
    try:
        cases = [("the proxy setting (TRELVO_PROXY)", {"TRELVO_PROXY": address}, None, None)]
        # Internet Options' record: version, counter, flags (direct | proxy), then the proxy,
        # the bypass list and the script address, each as a length and its characters.
        user = struct.pack("<IIII", 0x46, 1, 3, len(address)) + address.encode() + bytes(40)
        cases.append(("the user's proxy from Internet Options", {},
                      ["reg", "add", connections, "/v", "DefaultConnectionSettings", "/t",
                       "REG_BINARY", "/d", user.hex(), "/f"],
                      ["reg", "delete", connections, "/v", "DefaultConnectionSettings", "/f"]))
        cases.append(("the WinHTTP default proxy", {}, [helpers / "set_default_proxy.exe", address],
                      [helpers / "set_default_proxy.exe", "none"]))
        for number, (what, env, setup, teardown) in enumerate(cases):
            if setup:
                wine.run(setup, 60, check_status=True)
            try:
                seen = len(proxy.seen())
                case = f"ok.proxy{number}"
                run = runner.run(quoted("Proxy", "H2", "M", "T", "S", "11987654321"),
                                 {"TRELVO_BASE_ADDRESS": f"{local}/{case}", **env})
                check(run.returncode == 0 and len(recorder.seen(case)) == 1
                      and proxy.seen()[seen:] == [target],
                      f"{what}: delivered through the proxy's tunnel",
                      f"{run.returncode}: {run.err}; proxy saw {proxy.seen()[seen:]}")
            finally:
                if teardown:
                    wine.run(teardown, 60, check_status=True)
        seen = len(proxy.seen())
        run = runner.run(quoted("Direct", "H2", "M", "T", "S", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": f"{local}/ok.direct"})
        check(run.returncode == 0 and proxy.seen()[seen:] == [] and recorder.seen("ok.direct"),
              "with no proxy configured: direct", run.err)
    finally:
        proxy.stop()

    # A proxy that asks for credentials: the proxy setting's user:password@ answers its 407, for
    # the proxy alone; the password shows nowhere. The gateway is a plain-http one on loopback:
    # Wine's WinHTTP (8.0) sends the CONNECT of an https address without credentials and, on
    # its 407, starts TLS regardless, where Windows hands the 407 to the program as for plain
    # http; the credentials take the same way in both.
    password = "s3cret-9"
    asking = ConnectProxy(f"ops:{password}")
    origin = Recorder(None, None, None)
    address = f"127.0.0.1:{asking.port}"
    plain = origin.base.replace("127.0.0.1", "localhost")
    try:
        run = runner.run(quoted("Proxy", "H2", "M", "T", "S", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": f"{plain}/ok.proxy-auth",
                          "TRELVO_PROXY": f"http://ops:{password}@{address}"})
        check(run.returncode == 0 and len(origin.seen("ok.proxy-auth")) == 1
              and len(asking.seen()) == 1 and password not in run.err + run.out,
              "the proxy setting with user:password@: the proxy's 407 answered, delivered",
              f"{run.returncode}: {run.err}; proxy saw {asking.seen()}, "
              f"authorizations {asking.authorizations}")
        check(origin.proxy_headers == [], "the proxy's credentials never reach the gateway",
              str(origin.proxy_headers))
        run = runner.run(quoted("Proxy", "H2", "M", "T", "S", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": f"{plain}/ok.proxy-wrong",
                          "TRELVO_PROXY": f"http://ops:wrong@{address}"})
        check(run.returncode == 5 and len(run.err.splitlines()) == 1
              and "proxy answered HTTP 407" in run.err and not origin.seen("ok.proxy-wrong"),
              "a wrong proxy password: the proxy's refusal (status 5), nothing sent",
              f"{run.returncode}: {run.err}")
        run = runner.run("--check", {"TRELVO_BASE_ADDRESS": f"{plain}/ok.proxy-check",
                                     "TRELVO_PROXY": f"http://ops:{password}@{address}"})
        check(f"setting proxy: http://ops:***@{address} (from TRELVO_PROXY)" in run.out
              and password not in run.out + run.err,
              "--check shows the proxy setting with its password masked", run.out + run.err)
    finally:
        asking.stop()
        origin.shutdown()

    # WinHTTP speaks no SOCKS: a socks5 proxy stops the run with one line, status 3.
    for scheme in ("socks5", "socks5h"):
        run = runner.run(quoted("Socks", "H2", "M", "T", "S", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": f"{local}/ok.{scheme}",
                          "TRELVO_PROXY": f"{scheme}://ops:{password}@127.0.0.1:1080"})
        check(run.returncode == 3 and len(run.err.splitlines()) == 1
              and "is a SOCKS proxy, which the Windows HTTPS client (WinHTTP) cannot use" in run.err
              and password not in run.err and not recorder.seen(f"ok.{scheme}"),
              f"a {scheme}:// proxy is refused with one line (status 3)",
              f"{run.returncode}: {run.err}")


def outbox_entries(folder):
    """The entry files waiting in an outbox folder, oldest first, with their text."""
    if not folder.is_dir():
        return []
    return [(path, path.read_text(encoding="utf-8")) for path in sorted(folder.iterdir())
            if path.suffix in (".txt", ".sending", ".sent")]


def check_outbox(runner, recorder, gateway, work, closed_port):
    """The outbox folder in Trelvo.exe, as on Linux: a notification that meets an outage is
    kept, written before its first attempt; --flush delivers it with its own time; a run killed
    (TerminateProcess) while its request is held loses nothing; runs killed while connecting
    count no send; a refused entry moves to failed/ with the reason and later runs say so."""
    print("== the outbox")
    folder = work / "prefix" / "drive_c" / "Outbox"
    outbox = {"TRELVO_OUTBOX": "C:\\Outbox", "TRELVO_RETRIES": "0"}
    down = {**outbox, "TRELVO_BASE_ADDRESS": f"https://127.0.0.1:{closed_port}"}
    secrets = (gateway.token, gateway.instance)

    run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "kept", "11987654321"), down)
    entries = outbox_entries(folder)
    check(run.returncode == 8 and "queued: not sent" in run.err
          and len(run.err.splitlines()) == 1,
          "gateway down: exit status 8, one line saying it is kept", f"{run.returncode}: {run.err}")
    check(len(entries) == 1 and "\nstatus: kept\n" in entries[0][1]
          and not any(s in entries[0][1] for s in secrets),
          "one entry file, readable, without the token or the instance id", str(entries))
    kept_time = re.search(r"^time: (.*)$", entries[0][1], re.M) if entries else None
    before = len(gateway.messages())
    run = runner.run("--flush", {**outbox, "TRELVO_BASE_ADDRESS": gateway.base})
    stored = gateway.messages()
    check(run.returncode == 0 and run.out == "outbox: 1 delivered, 0 waiting, 0 failed\n",
          "--flush delivers it and reports", f"{run.returncode}: {run.out} {run.err}")
    check(len(stored) == before + 1 and kept_time is not None
          and f"Hora: _{kept_time.group(1)}_" in stored[0].get("text", ""),
          "the gateway stored it with the time it was first composed",
          str(stored[:1]) + str(kept_time))
    check(outbox_entries(folder) == [], "nothing waits afterwards")

    recorder.arrived.clear()
    recorder.release.clear()
    held = {**outbox, "TRELVO_BASE_ADDRESS": recorder.base + "/hold"}
    result = {}
    trelvo = threading.Thread(target=lambda: result.update(run=runner.run(
        quoted("Backup", "Servidor", "ERP", "Noturno", "in flight", "11987654321"), held,
        bound=8)))
    trelvo.start()
    try:
        arrived = recorder.arrived.wait(60)
        trelvo.join(90)  # launch.exe terminates Trelvo.exe at its bound, the request still held
    finally:
        recorder.release.set()
        trelvo.join(30)
    killed = result.get("run")
    entries = outbox_entries(folder)
    check(arrived and killed is not None and killed.returncode == 124,
          "a run terminated while its request is held", str(killed.returncode if killed else None))
    check(len(entries) == 1 and "\nstatus: in flight\n" in entries[0][1],
          "written before the attempt, the notification is still in the outbox", str(entries))
    before = len(gateway.messages())
    run = runner.run("--flush", {**outbox, "TRELVO_BASE_ADDRESS": gateway.base})
    stored = gateway.messages()
    check(run.returncode == 0 and run.out == "outbox: 1 delivered, 0 waiting, 0 failed\n"
          and len(stored) == before + 1 and stored[0]["text"].endswith("Status: _in flight_"),
          "the next --flush delivers it: nothing lost", f"{run.returncode}: {run.out} {run.err}")

    # Terminated while connecting (a listener that never speaks TLS), three times: no send
    # counts, and the next --flush delivers the entry once instead of setting it aside as sent
    # 3 times without ever sending it.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    accepted = []

    def accept_all():
        while True:
            try:
                accepted.append(silent.accept()[0])
            except OSError:
                return

    threading.Thread(target=accept_all, daemon=True).start()
    connecting = {**outbox, "TRELVO_BASE_ADDRESS": f"https://127.0.0.1:{silent.getsockname()[1]}"}
    runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "killed connecting", "11987654321"),
               down)
    codes = [runner.run("--flush", connecting, bound=3).returncode for _ in range(3)]
    silent.close()
    for connection in accepted:
        connection.close()
    entries = outbox_entries(folder)
    check(codes == [124] * 3 and len(accepted) >= 3 and len(entries) == 1
          and "\nattempts:" not in entries[0][1],
          "three flushes terminated while connecting count no send",
          f"{codes} {len(accepted)} {entries}")
    before = len(gateway.messages())
    run = runner.run("--flush", {**outbox, "TRELVO_BASE_ADDRESS": gateway.base})
    stored = gateway.messages()
    check(run.returncode == 0 and run.out == "outbox: 1 delivered, 0 waiting, 0 failed\n"
          and len(stored) == before + 1 and outbox_entries(folder / "failed") == [],
          "then a --flush delivers it once, nothing set aside",
          f"{run.returncode}: {run.out} {run.err}")

    run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "poison", "11987654321"), down)
    run = runner.run("--flush", {**outbox, "TRELVO_BASE_ADDRESS": recorder.base + "/refuse.400"})
    failed = outbox_entries(folder / "failed")
    check(run.returncode == 4 and run.out == "outbox: 0 delivered, 0 waiting, 1 failed\n"
          and len(run.err.splitlines()) == 2,
          "a refused entry: exit status 4, reported as failed, one warning line",
          f"{run.returncode}: {run.out} {run.err}")
    check(re.search(r"C:\\\S*\\failed\b", run.err) is not None and "/failed" not in run.err,
          "its lines name the folder with one separator: C:\\...\\failed", run.err)
    check(len(failed) == 1 and "\nstatus: poison\n" in failed[0][1]
          and re.search(r"^failed: .*HTTP 400", failed[0][1], re.M) is not None,
          "it is in failed\\ with the reason", str(failed))
    run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "later", "11987654321"),
                     {**outbox, "TRELVO_BASE_ADDRESS": gateway.base})
    check(run.returncode == 0 and len(run.err.splitlines()) == 1
          and "1 notification(s) that were set aside" in run.err,
          "a later run delivers and warns once about the failed entry",
          f"{run.returncode}: {run.err}")
    shutil.rmtree(folder, ignore_errors=True)


def stored_statuses(gateway):
    """How often the gateway stored each status."""
    counts = {}
    for message in gateway.messages():
        match = re.search(r"Status: _(.*)_$", message.get("text", ""))
        status = match.group(1) if match else message.get("text", "")
        counts[status] = counts.get(status, 0) + 1
    return counts


def check_outbox_faults(wine, runner, gateway_exe, trusted, account, helpers, work, closed_port):
    """The outbox as mail queues behave, in Trelvo.exe against trelvo-gateway misbehaving on
    purpose: a fault every entry meets defers and discards nothing; an entry another program holds
    open (sharing violation, error 32) is skipped, never a blocker; a slow or cut answer is "may
    have gone out", bounded; hand-edited entries move aside; a relative TRELVO_OUTBOX means the
    settings file's folder, however the run is started; --requeue then --flush delivers once.
    Deliveries are counted at the gateway."""
    print("== the outbox: faults every entry meets, and entries of their own")
    chaos_count = [0]

    def start_gateway(*options):
        chaos_count[0] += 1
        data = work / f"chaos-{chaos_count[0]}"
        data.mkdir(mode=0o700)
        for name in ("ca.pem", "ca-key.pem", "server.pem", "server-key.pem"):
            shutil.copy(trusted / name, data / name)
        return Gateway(gateway_exe, data, work / f"chaos-{chaos_count[0]}.log", *account, *options)

    folder = work / "prefix" / "drive_c" / "Faults"
    outbox = {"TRELVO_OUTBOX": "C:\\Faults", "TRELVO_RETRIES": "0"}
    down = {**outbox, "TRELVO_BASE_ADDRESS": f"https://127.0.0.1:{closed_port}"}

    def queue(*statuses):
        for status in statuses:
            run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", status, "11987654321"),
                             down)
            if run.returncode != 8:
                raise RuntimeError(f"queueing {status}: {run.returncode} {run.err}")

    gateways = []
    try:
        gateway = start_gateway()
        gateways.append(gateway)
        up = {**outbox, "TRELVO_BASE_ADDRESS": gateway.base}

        # A rotated token, then a base_address with a wrong path: every entry waits, none fails.
        queue("t1", "t2")
        run = runner.run("--flush", {**up, "TRELVO_ACCOUNT_TOKEN": "zz99zz9"})
        check(run.returncode == 4 and run.out == "outbox: 0 delivered, 2 waiting, 0 failed\n"
              and "every entry waits until the settings are fixed" in run.err,
              "a rotated token: --flush ends 4, every entry waits, none fails",
              f"{run.returncode}: {run.out} {run.err}")
        run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "t3", "11987654321"),
                         {**up, "TRELVO_BASE_ADDRESS": gateway.base + "/wrong"})
        check(run.returncode == 8 and "(HTTP 404)" in run.err
              and "until the settings are fixed" in run.err,
              "a wrong base_address path (404): the run's own is kept, status 8",
              f"{run.returncode}: {run.err}")
        check(outbox_entries(folder / "failed") == [], "nothing was set aside")
        run = runner.run("--flush", up)
        check(run.returncode == 0 and run.out == "outbox: 3 delivered, 0 waiting, 0 failed\n"
              and stored_statuses(gateway) == {"t1": 1, "t2": 1, "t3": 1},
              "settings fixed: each delivered once, counted at the gateway",
              f"{run.returncode}: {run.out} {run.err} {stored_statuses(gateway)}")

        # An entry another program holds open: skipped with a warning, the rest go out.
        queue("h1", "held", "h3")
        held = outbox_entries(folder)[1][0]
        release = work / "release-held"
        holder = subprocess.Popen(["wine", helpers / "hold_file.exe", windows_path(held),
                                   windows_path(release), "60000"], env=wine.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            read_line(holder.stdout.fileno(), 60, "hold_file.exe")
            run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "own", "11987654321"),
                             up)
        finally:
            release.write_text("")
            holder.wait(60)
        check(run.returncode == 0 and len(run.err.splitlines()) == 1
              and "could not be read or claimed" in run.err,
              "an entry held open by another program: skipped with one warning, status 0",
              f"{run.returncode}: {run.err}")
        counts = stored_statuses(gateway)
        check(counts.get("h1") == 1 and counts.get("h3") == 1 and counts.get("own") == 1
              and "held" not in counts,
              "the others and the run's own were delivered, the held one not",
              str(counts))
        run = runner.run("--flush", up)
        check(run.returncode == 0 and stored_statuses(gateway).get("held") == 1,
              "released, the next --flush delivers it once",
              f"{run.returncode}: {run.out} {run.err}")

        # Entries edited by hand: set aside with their reasons, nothing of them sent.
        queue("edited", "phone")
        (date_path, date_text), (phone_path, phone_text) = outbox_entries(folder)
        date_path.write_text(date_text.replace("date: ", "date: 18/12/2026&to=5511911112222#"),
                             encoding="utf-8")
        phone_path.write_text(re.sub(r"^phone: .*$", "phone: 551", phone_text, flags=re.M),
                              encoding="utf-8")
        before = len(gateway.messages())
        run = runner.run("--flush", up)
        failed = outbox_entries(folder / "failed")
        check(run.returncode == 4 and run.out == "outbox: 0 delivered, 0 waiting, 2 failed\n"
              and len(gateway.messages()) == before,
              "hand-edited entries (& in the date, phone 551): set aside, nothing sent",
              f"{run.returncode}: {run.out} {run.err}")
        check(len(failed) == 2 and 'its date holds "&"' in failed[0][1]
              and "is not a Brazilian number" in failed[1][1],
              "each with its failed: reason", str(failed))

        # --outbox lists them; --requeue then --flush sends a requeued one once.
        run = runner.run("--outbox", up)
        check(run.returncode == 0 and "0 waiting, 2 failed" in run.out
              and "is not a Brazilian number" in run.out,
              "--outbox lists the failed entries with their reasons", f"{run.returncode}: {run.out}")
        check(re.search(r"^failed   " + STAMP + "  ", run.out, re.M) is not None
              and not re.search(r"^\w+ +\S*Z  ", run.out, re.M),
              "--outbox shows when each was queued in local time with its offset, as the log does",
              run.out)
        for path, text in failed:
            path.unlink()
        queue("requeued")
        (folder / "failed").mkdir(exist_ok=True)
        for path, text in outbox_entries(folder):
            (folder / "failed" / path.name).write_text(
                text + "failed: 2026-12-18T17:05:10Z not sent: the gateway refused the "
                       "notification (HTTP 401)\n", encoding="utf-8")
            path.unlink()
        run = runner.run("--requeue", up)
        check(run.returncode == 0 and run.out == "outbox: 1 moved back to waiting\n",
              "--requeue moves it back", f"{run.returncode}: {run.out} {run.err}")
        run = runner.run("--flush", up)
        runner.run("--flush", up)
        check(run.returncode == 0 and stored_statuses(gateway).get("requeued") == 1,
              "--requeue then --flush: delivered once", f"{run.returncode}: {run.out} {run.err}")

        # A relative TRELVO_OUTBOX means the settings file's folder (beside Trelvo.exe), also
        # for a run started as Task Scheduler starts it.
        run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "relative", "11987654321"),
                         {"TRELVO_OUTBOX": "rel-outbox", "TRELVO_RETRIES": "0",
                          "TRELVO_BASE_ADDRESS": f"https://127.0.0.1:{closed_port}"},
                         detached=True)
        beside = work / "prefix" / "drive_c" / "Programas" / "Notificação" / "rel-outbox"
        check(run.returncode == 8 and len(outbox_entries(beside)) == 1,
              "a relative TRELVO_OUTBOX, detached: kept beside the settings file",
              f"{run.returncode}: {run.err} {list(beside.parent.iterdir())}")
        run = runner.run("--flush", {"TRELVO_OUTBOX": "rel-outbox", "TRELVO_BASE_ADDRESS":
                                     gateway.base})
        check(run.returncode == 0 and stored_statuses(gateway).get("relative") == 1,
              "and the next --flush finds it there", f"{run.returncode}: {run.out} {run.err}")
        shutil.rmtree(beside, ignore_errors=True)

        # Answers cut after the request went out: not confirmed (6), never "not sent".
        cut = start_gateway("--cut", "headers", "--chaos-sends", "1")
        gateways.append(cut)
        run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "cut", "11987654321"),
                         {"TRELVO_BASE_ADDRESS": cut.base, "TRELVO_RETRIES": "0"})
        check(run.returncode == 6 and "may or may not have gone out" in run.err,
              "a 503 cut inside its headers: status 6", f"{run.returncode}: {run.err}")

        # A slow gateway: stored, answered after the timeout; at most 3 copies, and the entry
        # behind it goes out.
        slow = start_gateway("--delay-ms", "3000", "--chaos-sends", "3")
        gateways.append(slow)
        queue("slow", "behind")
        slow_env = {**outbox, "TRELVO_BASE_ADDRESS": slow.base, "TRELVO_TIMEOUT": "2"}
        codes = []
        for _ in range(8):
            if not outbox_entries(folder):
                break
            codes.append(runner.run("--flush", slow_env).returncode)
        counts = stored_statuses(slow)
        failed = outbox_entries(folder / "failed")
        check(counts.get("slow") == 3 and counts.get("behind") == 1 and codes[-1:] == [0]
              and len(failed) == 1 and "sent 3 times, never confirmed" in failed[0][1],
              "a slow gateway: 3 copies at most, then set aside; the entry behind it delivered",
              f"flushes {codes}, stored {counts}, failed {failed}")
        # Sent and never confirmed, it waits resend_after before its next send: the flush after
        # it sends nothing and says when it goes out again.
        cutting = start_gateway("--cut", "status-line")
        gateways.append(cutting)
        waits = {**outbox, "TRELVO_BASE_ADDRESS": cutting.base, "TRELVO_RESEND_AFTER": "1h"}
        run = runner.run(quoted("Backup", "Servidor", "ERP", "Noturno", "waits", "11987654321"),
                         waits)
        check(run.returncode == 8 and "kept in the outbox" in run.err,
              "sent and never confirmed with an outbox: status 8, kept", f"{run.returncode}: {run.err}")
        run = runner.run("--flush", waits)
        check(run.returncode == 8 and "1 waits for its next send, at " in run.out
              and stored_statuses(cutting).get("waits") == 1,
              "the next --flush waits for its time: nothing sent again within resend_after",
              f"{run.returncode}: {run.out} {run.err} {stored_statuses(cutting)}")
        print(f"  figures: rotated token, 404, held entry, hand edits, requeue at the first gateway:"
              f" {stored_statuses(gateway)}; slow gateway: flushes {codes}, stored {counts}")
    finally:
        for started in gateways:
            started.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", type=Path, required=True, help="the windows preset's folder")
    parser.add_argument("--host-build", type=Path, required=True,
                        help="a host build with trelvo-gateway and make_test_certificates")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    build, host = args.build.resolve(), args.host_build.resolve()
    exe = build / "Trelvo.exe"
    helpers = build / "tests" / "windows"
    work = Path(tempfile.mkdtemp(prefix="trelvo-windows-"))
    began = time.monotonic()
    processes = []
    wine = None
    try:
        check_executable(exe)

        print("== Wine prefix and display")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                 "-screen", "0", "1280x1024x24"], pass_fds=[write_end],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        os.close(write_end)
        display = ":" + read_line(read_end, 30, "Xvfb")
        wine = Wine(work / "prefix", display)
        subprocess.run(["wineboot", "--init"], env=wine.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       check=True)
        # Without a window manager on the display, Wine would wait for one at every hide.
        wine.setting(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
        wine.setting(r"HKCU\Control Panel\Desktop", "LogPixels", "144", "REG_DWORD")
        wine.restart()

        print("== at 144 pixels per inch")
        completed = wine.run([build / "src" / "trelvo_windows_tests.exe", "--gtest_brief=1",
                              "--gtest_filter=Win32WindowSystem.*"], 120,
                             {"TRELVO_TEST_DPI": "144"})
        check(completed.returncode == 0, "the window system scales the form to 144 DPI",
              (completed.stdout + completed.stderr).decode(errors="replace")[-2000:])

        # Certificates: one authority the prefix trusts, one it does not.
        trusted, untrusted = work / "trusted", work / "untrusted"
        refusing = work / "refusing"
        for folder in (trusted, untrusted, refusing):
            folder.mkdir(mode=0o700)
        certificates = host / "tests" / "windows" / "make_test_certificates"
        for folder in (trusted, untrusted):
            subprocess.run([certificates, folder], check=True, timeout=60)
        for name in ("ca.pem", "ca-key.pem", "server.pem", "server-key.pem"):
            shutil.copy(trusted / name, refusing / name)
        wine.run([helpers / "import_ca.exe", windows_path(trusted / "ca.pem")], 60,
                 check_status=True)

        gateway_exe = host / "trelvo-gateway"
        gateway = Gateway(gateway_exe, trusted, work / "gateway.log")
        processes.append(gateway)
        # The same account, so that only the status or the certificate differs.
        token_file, instance_file = work / "account_token", work / "instance_id"
        for path, value in ((token_file, gateway.token), (instance_file, gateway.instance)):
            path.write_text(value + "\n")
            path.chmod(0o600)
        account = ("--account-token-file", str(token_file), "--instance-id-file",
                   str(instance_file))
        refusing_gateway = Gateway(gateway_exe, refusing, work / "refusing.log", "--status", "500",
                                   *account)
        processes.append(refusing_gateway)
        untrusted_gateway = Gateway(gateway_exe, untrusted, work / "untrusted.log", *account)
        processes.append(untrusted_gateway)
        recorder = Recorder(str(trusted / "server.pem"), str(trusted / "server-key.pem"),
                            gateway.base)

        # Installed as a caller would: a folder of its own, settings beside it (no ca_file).
        folder = work / "prefix" / "drive_c" / "Programas" / "Notificação"
        folder.mkdir(parents=True)
        shutil.copy(exe, folder / "Trelvo.exe")
        (folder / "trelvo.ini").write_bytes(
            ("\ufeff; installed beside Trelvo.exe\r\n[gateway]\r\n"
             f"base_address = {gateway.base}\r\naccount_token = {gateway.token}\r\n"
             f"instance_id = {gateway.instance}\r\n").encode())
        (folder / "trelvo.ini").chmod(0o600)
        runner = TrelvoRunner(wine, helpers / "launch.exe", r"C:\Programas\Notificação\Trelvo.exe",
                              work)

        print("== 144 DPI: Trelvo.exe's own window")
        check_window(wine, runner, recorder, helpers / "window_probe.exe", gateway, [225, 72])
        wine.setting(r"HKCU\Control Panel\Desktop", "LogPixels", "96", "REG_DWORD")
        wine.restart()

        run_unit_tests(wine, build)

        print("== 96 DPI: Trelvo.exe's own window")
        check_window(wine, runner, recorder, helpers / "window_probe.exe", gateway, [150, 48])

        print("== delivered through trelvo-gateway, settings from trelvo.ini beside the exe")
        fields = ["Backup diário", "Servidor São Paulo", "Módulo Fiscal", "Tarefa 😀 noturna",
                  "Concluído com êxito", "11987654321"]
        run = runner.run(quoted(*fields))
        check(run.returncode == 0 and run.err == "", "exit status 0, nothing on standard error",
              f"{run.returncode}: {run.err}")
        stored = gateway.messages()
        latest = stored[0] if stored else {}
        check(len(stored) == 1, "the gateway stored one message", str(stored))
        check(latest.get("to") == "5511987654321@c.us", "to 55 and the phone number",
              str(latest))
        text = latest.get("text", "")
        check(text.split("\n")[:4] == ["*Backup diário*", "*Servidor São Paulo*",
                                       "Módulo: _Módulo Fiscal_", "Tarefa: _Tarefa 😀 noturna_"]
              and text.endswith("\nStatus: _Concluído com êxito_"),
              "the message reads as written, accents and emoji intact", repr(text))
        masked = target_pattern("", "***", "***", fields)
        check_target("the stored request target (secrets masked)", latest.get("query"), masked,
                     run.started, run.ended)

        check_setup_check(runner, gateway, untrusted_gateway, recorder, folder / "trelvo.ini")
        check_access_list_fix(runner, helpers, work)
        check_settings_as_windows_writes_them(runner, gateway, work)

        print("== raw Windows command lines: the exact request target")
        table = [
            ("quoted values, accents and an emoji", quoted(*fields), fields),
            ("touching stretches form one argument",
             'Back"up di"ário "Servidor"1 M"ó"dulo "a b"c "tab\tinside" 11"9876"54321',
             ["Backup diário", "Servidor1", "Módulo", "a bc", "tab\tinside", "11987654321"]),
            ("empty quotes are empty arguments in their own position",
             '"H1" "H2" "" "T" "" "11987654321"', ["H1", "H2", "", "T", "", "11987654321"]),
            ("separators inside quotes; tabs and runs of spaces between arguments",
             '\t"a  b"   "c\td"\t\t"e f" "g" "h" "11 98765-4321"',
             # The phone as people write it goes out as its digits.
             ["a  b", "c\td", "e f", "g", "h", "11987654321"]),
            ("values are trimmed; characters that end a query stay inside the value",
             '"  A&B=C#D+E%F?G/H  " "*bold* _it_" "M" "T" "S" " 11987654321 " "7th ignored"',
             ["A&B=C#D+E%F?G/H", "*bold* _it_", "M", "T", "S", "11987654321"]),
            ("backslashes are plain characters; an open quote runs to the end",
             r'"H1\" "H2\\" C:\dir\ "T" S "11987654321',
             ["H1\\", "H2\\\\", "C:\\dir\\", "T", "S", "11987654321"]),
        ]
        for number, (what, line, expected) in enumerate(table):
            case = f"ok.{number}"
            run = runner.run(line, {"TRELVO_BASE_ADDRESS": f"{recorder.base}/{case}"})
            seen = recorder.seen(case)
            check(run.returncode == 0 and len(seen) == 1, f"{what}: delivered once",
                  f"status {run.returncode}, {len(seen)} requests; {run.err}")
            check_target(f"{what}: exact target", seen[0] if seen else None,
                         target_pattern(f"/{case}", gateway.token, gateway.instance, expected),
                         run.started, run.ended)

        print("== runs that send nothing")
        for number, (what, line) in enumerate([
                ("a --type= switch: a runtime subprocess",
                 '--type=renderer "H1" "H2" "M" "T" "S" "11987654321"'),
                ("no phone number", '"H1" "H2" "M" "T" "S"'),
                ("a phone number of spaces", '"H1" "H2" "M" "T" "S" "   "'),
                ("an empty phone number", '"H1" "H2" "M" "T" "S" ""')]):
            case = f"ok.none{number}"
            run = runner.run(line, {"TRELVO_BASE_ADDRESS": f"{recorder.base}/{case}"})
            check(run.returncode == 0 and not recorder.seen(case),
                  f"{what}: exit status 0, no request", f"{run.returncode}: {run.err}")

        for typo in ("--flsuh", "--chek", "-c"):
            run = runner.run(typo)
            check(run.returncode == 2
                  and run.err == f"trelvo: unknown option {typo}; see trelvo --help\n",
                  f"a mistyped option ({typo}): status 2 and one line naming it",
                  f"{run.returncode}: {run.err}")

        print("== outcomes as exit statuses, one line on standard error")
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        secrets = (gateway.token, gateway.instance)
        outcomes = [
            ("refused: the gateway answers 500", refusing_gateway.base, {}, 4, "HTTP 500"),
            ("refused: 401", recorder.base + "/refuse.401", {}, 4, "HTTP 401"),
            ("unreachable: nothing listens on the port", f"https://127.0.0.1:{closed_port}",
             {"TRELVO_RETRIES": "0"}, 5, "not reachable"),
            ("untrusted: the certificate's authority is not in the store",
             untrusted_gateway.base, {}, 5, "Windows certificate store"),
            ("no answer within the deadline", recorder.base + "/silent",
             {"TRELVO_TIMEOUT": "2"}, 6, "within the deadline"),
            ("a redirect to plain http is not followed", recorder.base + "/to-http", {}, 4,
             "a redirect to a non-https address"),
            ("too many redirects", recorder.base + "/loop", {}, 4, "more than 5 redirects"),
        ]
        for what, base, extra, status, words in outcomes:
            run = runner.run(quoted(*fields), {"TRELVO_BASE_ADDRESS": base, **extra})
            lines = run.err.splitlines()
            check(run.returncode == status and len(lines) == 1 and words in run.err
                  and not any(s in run.err for s in secrets),
                  f"{what}: exit status {status}", f"status {run.returncode}, stderr: {run.err}")
        check(untrusted_gateway.messages() == [] and refusing_gateway.messages() == [],
              "the untrusted and the refusing gateway stored nothing")
        check(len(recorder.seen("loop")) == 6, "a redirect loop is followed 5 times, no more",
              f"{len(recorder.seen('loop'))} requests")
        check(recorder.seen("ok/send") == [], "nothing reached the plain-http redirect target")
        check_run_record(runner, gateway, work, closed_port)
        check_run_job(runner, gateway, helpers)
        check_jobs_bat(wine, exe, gateway, helpers, work)
        check_lost_output(runner, gateway)
        check_redirected_output(runner, gateway)
        check_tls_advice(runner, gateway, untrusted_gateway)

        check_package(build, exe, wine, helpers, work)
        check_stalled_body(runner, recorder)
        check_answers_while_sending(runner, recorder, helpers / "message_probe.exe", work)
        check_answers_while_sending(runner, recorder, helpers / "message_probe.exe", work,
                                    outbox=work / "session-outbox")
        check_proxy(wine, runner, helpers, recorder)
        check_planted_dll(wine, exe, helpers, gateway, work)
        check_outbox(runner, recorder, gateway, work, closed_port)
        check_outbox_faults(wine, runner, gateway_exe, trusted, account, helpers, work,
                            closed_port)

        print("== redirects and retries that end delivered")
        before = len(gateway.messages())
        run = runner.run(quoted(*fields), {"TRELVO_BASE_ADDRESS": recorder.base + "/to-gateway"})
        check(run.returncode == 0 and len(gateway.messages()) == before + 1,
              "an https redirect to the gateway is followed and delivered",
              f"{run.returncode}: {run.err}")
        run = runner.run(quoted(*fields), {"TRELVO_BASE_ADDRESS": recorder.base + "/busy.1"})
        check(run.returncode == 0 and len(recorder.seen("busy.1")) == 3,
              "503 with Retry-After is retried, then delivered",
              f"{run.returncode}, {len(recorder.seen('busy.1'))} requests: {run.err}")

        print("== the command line and the settings")
        run = runner.run("")
        check(run.returncode == 2 and run.err.startswith("trelvo: "),
              "no arguments: usage error on standard error", f"{run.returncode}: {run.err}")
        run = runner.run("--version")
        check(run.returncode == 0 and run.out.startswith("trelvo ")
              and re.search(r"^HTTPS: WinHTTP, TLS: Schannel \(Windows \d+\.\d+\.\d+\)\r?$",
                            run.out, re.M) is not None,
              "--version on standard output, naming WinHTTP and Schannel",
              f"{run.returncode}: {run.out}")
        (folder / "trelvo.ini").rename(folder / "moved.ini")
        run = runner.run(quoted(*fields))
        check(run.returncode == 3 and "setting base_address is missing" in run.err
              and "Notificação" in run.err and len(run.err.splitlines()) == 1,
              "no settings anywhere: configuration error naming where it looked",
              f"{run.returncode}: {run.err}")
        (folder / "moved.ini").rename(folder / "trelvo.ini")
    finally:
        if wine is not None:
            wine.stop()
        for process in processes:
            if isinstance(process, Gateway):
                process.stop()
            else:
                process.terminate()
                process.wait(10)
        if args.keep or failures:
            print(f"(temporary files kept in {work})")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"== {len(failures)} failed, {time.monotonic() - began:.0f} s")
    for what in failures:
        print(f"  FAIL  {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
