#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the WASI download's page, index.html, in a browser: the files
that cmake --install lays out are served on 127.0.0.1, at a port that the
kernel chose free, to chromium, headless, which loads the page; the test
reads what the page shows through chromium's DevTools protocol, on a pipe,
once the page has run the module, however long that takes.  The page must
show what the program prints, exactly, in its console, and after it, as a
terminal does, the line "[exited with status 1]", with a status line that
says that 1 is the program's normal status, having asked the server for
nothing but the download's files.  The same page must show another
module's status too, whether it exits in _start or in its start function,
without calling it normal, say that a status above 255 is one that no
process status can carry, and say why where it cannot run a module: one
that traps, one that imports what the page does not give, none at all
(the server answers 404), another HTTP error, bytes that are no
WebAssembly module, and the page opened as a file, for which it must give
the command that serves its folder.  No other message may give that
advice.  Its console must not show where nothing ran, and its status line
must be a polite live region, which its console must not be.

    browser_test.py --chromium CHROMIUM --cmake CMAKE --build DIR [--config CONFIG]
        --golden FILE

Chromium runs in a session of its own, without its sandbox, which root
cannot have, and with a profile and a home in the test's own folder; the
test ends what is left of that session, and removes the folder.
"""

import argparse
import fcntl
import functools
import json
import http.server
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import listing_test
import package_test
from wasi_run_test import command, exiting

MODULE = "sequence-listing.wasm"
REAL = object()
AS_FILE = object()
GOLDEN = object()
NOT_RUN = r"Not run: "
NOT_WASM = r"Not run: sequence-listing\.wasm beside this page is not a WebAssembly module"

# (what the case is; the module beside the page: REAL for the program's,
# its bytes, None for none, so that the server answers 404, an HTTP status
# that the server answers for it instead, or AS_FILE for the program's
# with the page opened as a file:// URL; what the page must show as the
# module's output; the status that its console must show the module exit
# with, or None where it did not exit; and a pattern of its status line)
CASES = [
    ("the program's module", REAL, GOLDEN, 1,
     r"The module exited with status 1\b.*\bnormal status\b.*\balways exits with 1\b.*"),
    ("a module that exits with 3", command(exiting(3)), "", 3,
     r"The module exited with status 3\."),
    ("a module that exits with 256", command(exiting(256)), "", 256,
     r"The module exited with status 256, which no process status can carry\."),
    # Exported as main, not _start, as in wasi_run_test.py, so that a page
    # that goes on to run _start after the start function's exit fails.
    *((f"a module that exits with {status} in its start function",
       command(exiting(status), start="main", starting=True), "", status,
       rf"The module exited with status {status}\.")
      for status in (0, 7)),
    ("a trap", command(b"\x00"), "", None, NOT_RUN + r"the module did not run to its exit: .+"),
    ("an import that the page does not give", command(exiting(1), importing="path_open"), "",
     None, NOT_RUN + r"the module imports wasi_snapshot_preview1\.path_open, a function, which .+"),
    ("no module", None, "", None,
     NOT_RUN + r"the server has no sequence-listing\.wasm beside this page \(HTTP 404\b.*\)\."),
    ("a server error", 500, "", None,
     NOT_RUN + r"the server answered HTTP 500\b.* for sequence-listing\.wasm beside this page\."),
    ("a web page where the module should be", b"<!DOCTYPE html>\n<title>Not here</title>\n",
     "", None, NOT_WASM + r": it begins with \u201c<!DOCTYPE html>\\n\u2026\u201d\."),
    ("an empty file", b"", "", None, NOT_WASM + r": it is empty\."),
    ("a module cut short", command(exiting(1))[:-4], "", None,
     NOT_WASM + r" that this browser can compile: CompileError: .+"),
    ("the page opened as a file", AS_FILE, "", None,
     NOT_RUN + r"this page is opened as a file, .+ serve its folder: .+ "
     r"python3 -m http\.server --bind 127\.0\.0\.1 8000 and open http://127\.0\.0\.1:8000/\."),
]

# Advice to serve the page's folder, which fits only a page opened as a
# file: every other message must name its own cause.
SERVING = re.compile(r"web server|as a file|http\.server|python|127\.0\.0\.1:8000", re.IGNORECASE)


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Serves a folder and notes each request, with its status, rather
    than logging it; for the module it answers the HTTP error REFUSING,
    where that is not None."""

    def __init__(self, *arguments, requests, refusing, **options):
        self.requests = requests
        self.refusing = refusing
        super().__init__(*arguments, **options)

    def send_head(self):
        if self.refusing is not None and self.path.lstrip("/") == MODULE:
            self.send_error(self.refusing)
            return None
        return super().send_head()

    def log_request(self, code="-", size="-"):
        self.requests.append((self.path, int(code)))

    def log_message(self, *arguments):
        pass


def group_members(group):
    """The processes of a process group that still run, and its leader: a
    zombie has ended, and where the reaper of orphans is slow or reaps
    nothing, as in a chroot whose pid 1 is not init, chromium's children
    stay zombies after it."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and (fields[0] != "Z" or int(name) == group):
            members.append(int(name))
    return members


def end_group(leader, waited):
    """Ends what is left of the process group of a leader that is not yet
    reaped, which keeps its id from being taken by another group: where
    the leader has ended, 5 s for the rest to end of themselves, then
    SIGKILL for the group; then up to 10 s for it to be gone.  What is left
    after that is said."""
    if waited:
        for _ in range(50):
            if group_members(leader) == [leader]:
                return []
            time.sleep(0.1)
    os.killpg(leader, signal.SIGKILL)
    for _ in range(100):
        left = [pid for pid in group_members(leader) if pid != leader]
        if not left:
            return []
        time.sleep(0.1)
    return [f"chromium's processes {left} outlived SIGKILL"]


# What the page shows, or null until the page has its output, its standard
# error and its status line: their texts; the text of its console, the
# box that holds the output, as it is rendered, or null where it shows no
# box; how politely the status line is announced, by its aria-live or by
# its role, or null where it is no live region; and the elements around
# and of the output that make it a live region.
SHOWN = """(() => {
  const [output, errors, status] = ["stdout", "stderr", "status"].map(
      (name) => document.getElementById(name));
  if (!output || !errors || !status) {
    return null;
  }
  const box = output.closest(".console");
  const implied = { status: "polite", log: "polite", alert: "assertive" };
  const live = (element) => element.getAttribute("aria-live") ??
      implied[element.getAttribute("role")] ?? null;
  const loud = [];
  for (let element = output; element; element = element.parentElement) {
    if (![null, "off"].includes(live(element))) {
      loud.push(element.outerHTML.split(">")[0] + ">");
    }
  }
  return { output: output.textContent, errors: errors.textContent, status: status.textContent,
           console: box && box.offsetHeight > 0 ? box.innerText : null,
           live: live(status), loud };
})()"""
RUNNING = "Running the module\u2026"


class DevTools:
    """Chromium's DevTools protocol on a pipe: a message is JSON ended by a
    NUL byte, and each answer carries the id of its call."""

    def __init__(self, to_browser, from_browser):
        self.to_browser, self.from_browser = to_browser, from_browser
        self.pending = b""
        self.calls = 0

    def call(self, method, deadline, session=None, **params):
        self.calls += 1
        message = {"id": self.calls, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                    raise TimeoutError(f"chromium did not answer {method}")
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise EOFError(f"chromium closed its pipe before it answered {method}")
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(text)
            if answer.get("id") == self.calls:
                if "error" in answer:
                    raise RuntimeError(f"chromium refused {method}: {answer['error']}")
                return answer["result"]


def above_four(fd):
    """The file descriptor numbered 10 or more, the old one closed."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
    os.close(fd)
    return high


def page_shows(chromium, url, folder):
    """What the page shows once it has run the module (None if it never
    did), what chromium said on standard error, and what the test could
    not end."""
    profile = os.path.join(folder, "profile")
    os.mkdir(profile)
    said = os.path.join(folder, "said")
    to_read, to_browser = os.pipe()
    from_browser, to_write = os.pipe()
    # Chromium's ends are numbered above 4 first, so that giving it fds 3
    # and 4 overwrites neither.
    to_read, to_write = (above_four(fd) for fd in (to_read, to_write))
    # Chromium reads the protocol on its fd 3 and writes it on its fd 4,
    # which bash gives it.  Every name but the server's address leads
    # nowhere.
    with open(said, "wb") as errors:
        browser = subprocess.Popen(
            ["bash", "-c", f'exec "$@" 3<&{to_read} 4>&{to_write} {to_read}<&- {to_write}>&-',
             "bash", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={profile}", "--disable-background-networking",
             "--disable-component-update", "--disable-extensions", "--disable-sync",
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
            pass_fds=(to_read, to_write), env={**package_test.own_home(folder), "TMPDIR": folder},
            start_new_session=True)
    os.close(to_read)
    os.close(to_write)
    shown = None
    ended = False
    left = []
    try:
        tools = DevTools(to_browser, from_browser)
        deadline = time.monotonic() + 120
        try:
            target = tools.call("Target.createTarget", deadline, url=url)["targetId"]
            session = tools.call("Target.attachToTarget", deadline, targetId=target,
                                 flatten=True)["sessionId"]
            while shown is None or shown["status"].strip() == RUNNING:
                if time.monotonic() > deadline:
                    left.append("the page had not run the module after 120 s")
                    break
                time.sleep(0.1)
                shown = tools.call("Runtime.evaluate", deadline, session, expression=SHOWN,
                                   returnByValue=True)["result"].get("value")
            tools.call("Browser.close", deadline)
        except (OSError, TimeoutError, EOFError, RuntimeError, KeyError, ValueError) as error:
            left.append(str(error))
        # Waited for without reaping it, until its group is gone too.
        while not ended and time.monotonic() < deadline + 10:
            ended = os.waitid(os.P_PID, browser.pid,
                              os.WEXITED | os.WNOWAIT | os.WNOHANG) is not None
            time.sleep(0.1)
        if not ended:
            left.append("chromium had not ended, and the test stopped it")
    finally:
        os.close(to_browser)
        os.close(from_browser)
        left += end_group(browser.pid, ended)
        browser.wait()
    with open(said, encoding="utf-8", errors="replace") as messages:
        return shown, messages.read(), left


def loaded(chromium, site, refusing, as_file):
    """What the page shows, what chromium said and what the test could not
    end, once chromium has loaded the page of the folder SITE, as a file
    where AS_FILE, else from a server of the folder that answers REFUSING
    for the module where that is not None; and the paths that the server
    was asked for."""
    # Chromium's socket lies in its TMPDIR, whose path a socket's name may
    # not hold where it is long, so the folder lies in /tmp.
    with tempfile.TemporaryDirectory(prefix="browser_test.", dir="/tmp") as folder:
        if as_file:
            url = pathlib.Path(site, "index.html").absolute().as_uri()
            return (*page_shows(chromium, url, folder), [])
        requests = []
        handler = functools.partial(Quiet, directory=site, requests=requests, refusing=refusing)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        serving = threading.Thread(target=server.serve_forever)
        serving.start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            return (*page_shows(chromium, url, folder), [path for path, _ in requests])
        finally:
            server.shutdown()
            serving.join()
            server.server_close()


def case_faults(what, site, chromium, case, shipped):
    """What is wrong with the page of the folder SITE in CASE: how it is
    reached, the output wanted, the status that its console must show, or
    None, and a pattern of its status line."""
    refusing, as_file, wanted, exited, pattern = case
    shown, said, left, requests = loaded(chromium, site, refusing, as_file)
    faults = [f"{what}: {fault}" for fault in left]
    if shown is None:
        faults.append(f"{what}: chromium gave no page with an output and a status; "
                      f"it said: {said.strip()[-2000:]}")
        return faults
    output, errors, status = shown["output"], shown["errors"], shown["status"].strip()
    if errors:
        faults.append(f"{what}: the page shows {errors!r} as the module's standard error")
    if output != wanted:
        faults.append(f"{what}: the page shows other output; "
                      + listing_test.difference(wanted.encode(), output.encode()))
    # The console holds the output and, on a line of its own after it, the
    # status, and shows no box where it holds neither.
    console = "\n".join(text for text in (
        wanted, None if exited is None else f"[exited with status {exited}]") if text) or None
    if shown["console"] is None and console is not None:
        faults.append(f"{what}: the page shows no console, where it should show "
                      f"{listing_test.shown(console)}")
    elif console is None and shown["console"] is not None:
        faults.append(f"{what}: the page shows a console, holding "
                      f"{listing_test.shown(shown['console'])}, where the module neither wrote "
                      "nor exited")
    elif shown["console"] != console:
        faults.append(f"{what}: the page's console shows other text; "
                      + listing_test.difference(console, shown["console"]))
    if not re.fullmatch(pattern, status):
        faults.append(f"{what}: the page's status reads {status!r}, not {pattern!r}")
    if not as_file and SERVING.search(status):
        faults.append(f"{what}: the page's status gives advice on serving the page, which does "
                      f"not fit: {status!r}")
    if shown["live"] != "polite":
        faults.append(f"{what}: the page's status line is announced as {shown['live']!r}, not as "
                      "a polite live region")
    if shown["loud"]:
        faults.append(f"{what}: the page's output is in a live region: {', '.join(shown['loud'])}")
    for path in requests:
        if path.lstrip("/") not in shipped:
            faults.append(f"{what}: the page asked for {path}, which the download does not hold")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--config")
    parser.add_argument("--golden", required=True)
    options = parser.parse_args()
    with open(options.golden, encoding="utf-8", newline="") as file:
        golden = file.read()
    # A signal ends the test as an error does, so that the browser and the
    # server end and the folders go.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda caught, _: sys.exit(128 + caught))
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        tree = os.path.join(folder, "installed")
        config = ["--config", options.config] if options.config else []
        subprocess.run([options.cmake, "--install", options.build, *config, "--prefix", tree],
                       check=True, stdout=subprocess.DEVNULL)
        shipped = set(os.listdir(tree))
        for number, (what, module, output, exited, pattern) in enumerate(CASES):
            site = os.path.join(folder, f"case-{number}")
            shutil.copytree(tree, site)
            if module is None:
                os.remove(os.path.join(site, MODULE))
            elif isinstance(module, bytes):
                with open(os.path.join(site, MODULE), "wb") as file:
                    file.write(module)
            refusing = module if isinstance(module, int) else None
            wanted = golden if output is GOLDEN else output
            case = (refusing, module is AS_FILE, wanted, exited, pattern)
            faults += case_faults(what, site, options.chromium, case, shipped)
    for fault in faults:
        print(f"browser_test.py: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
