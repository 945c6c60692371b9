#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the WASI download's page, index.html, in a browser: the files
that cmake --install lays out are served on 127.0.0.1, at a port that the
kernel chose free, to chromium, headless, which loads the page and gives
its document once the page has run the module.  The page must show what
the program prints, exactly, and its exit status 1, having asked the server
for nothing but the download's files.  The same page must show another
module's status too, and say why where it cannot run a module: one that
traps, one that imports what the page does not give, or none at all.

    browser_test.py --chromium CHROMIUM --cmake CMAKE --build DIR [--config CONFIG]
        --golden FILE

Chromium runs in a session of its own, without its sandbox, which root
cannot have, and with a profile and a home in the test's own folder; the
test ends what is left of that session, and removes the folder.
"""

import argparse
import functools
import html.parser
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from wasi_run_test import command, exiting

MODULE = "sequence-listing.wasm"
REAL = object()
GOLDEN = object()

# (what the case is, the module beside the page: REAL for the program's,
# its bytes, or None for none; what the page must show as its output, and a
# pattern of its status line)
CASES = [
    ("the program's module", REAL, GOLDEN, r"exit status 1"),
    ("a module that exits with 3", command(exiting(3)), "", r"exit status 3"),
    ("a trap", command(b"\x00"), "", r"Not run: the module did not run to its exit: .+"),
    ("an import that the page does not give", command(exiting(1), importing="path_open"), "",
     r"Not run: the module imports wasi_snapshot_preview1\.path_open, a function, which .+"),
    ("no module", None, "", r"Not run: cannot load sequence-listing\.wasm .+ 404 .+"),
]


class Texts(html.parser.HTMLParser):
    """The text of each element of a document whose id is one of those
    asked for, where none of them lies inside another of them."""

    def __init__(self, *names):
        super().__init__()
        self.names = names
        self.texts = {}
        self.inside = None

    def handle_starttag(self, tag, attrs):
        name = dict(attrs).get("id")
        if name in self.names and self.inside is None:
            self.inside = (name, tag)
            self.texts[name] = ""

    def handle_endtag(self, tag):
        if self.inside is not None and self.inside[1] == tag:
            self.inside = None

    def handle_data(self, data):
        if self.inside is not None:
            self.texts[self.inside[0]] += data


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Serves a folder and notes each request, with its status, rather
    than logging it."""

    def __init__(self, *arguments, requests, **options):
        self.requests = requests
        super().__init__(*arguments, **options)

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


def page_document(chromium, url, folder):
    """The page's document as chromium has it once the page has run, what
    chromium said on standard error, and what the test could not end."""
    profile = os.path.join(folder, "profile")
    os.mkdir(profile)
    home = {"HOME": folder, "XDG_CONFIG_HOME": os.path.join(folder, ".config"),
            "XDG_CACHE_HOME": os.path.join(folder, ".cache"), "TMPDIR": folder}
    document, said = os.path.join(folder, "document"), os.path.join(folder, "said")
    # Virtual time runs only while the page has nothing to wait for, such
    # as the module's download, so the budget is spent once it has run.
    # Every name but the server's address leads nowhere.
    with open(document, "wb") as output, open(said, "wb") as errors:
        browser = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             f"--user-data-dir={profile}", "--disable-background-networking",
             "--disable-component-update", "--disable-extensions", "--disable-sync",
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--virtual-time-budget=10000", "--dump-dom", url],
            stdin=subprocess.DEVNULL, stdout=output, stderr=errors,
            env={**os.environ, **home}, start_new_session=True)
    ended = False
    left = []
    try:
        # Waited for without reaping it, until its group is gone too.
        deadline = time.monotonic() + 120
        while not ended and time.monotonic() < deadline:
            ended = os.waitid(os.P_PID, browser.pid,
                              os.WEXITED | os.WNOWAIT | os.WNOHANG) is not None
            time.sleep(0.1)
        if not ended:
            left.append("chromium had not ended after 120 s, and the test stopped it")
    finally:
        left += end_group(browser.pid, ended)
        browser.wait()
    with open(document, encoding="utf-8", errors="replace") as file, \
            open(said, encoding="utf-8", errors="replace") as messages:
        return file.read(), messages.read(), left


def case_faults(what, site, chromium, wanted, pattern, shipped):
    """What is wrong with the page served from the folder site."""
    requests = []
    handler = functools.partial(Quiet, directory=site, requests=requests)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    serving = threading.Thread(target=server.serve_forever)
    serving.start()
    try:
        # Chromium's socket lies in its TMPDIR, whose path a socket's
        # name may not hold where it is long, so the folder lies in /tmp.
        with tempfile.TemporaryDirectory(prefix="browser_test.", dir="/tmp") as folder:
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            document, said, left = page_document(chromium, url, folder)
    finally:
        server.shutdown()
        serving.join()
        server.server_close()
    faults = [f"{what}: {fault}" for fault in left]
    texts = Texts("stdout", "status")
    texts.feed(document)
    texts.close()
    if "status" not in texts.texts or "stdout" not in texts.texts:
        faults.append(f"{what}: chromium gave no page with an output and a status: "
                      f"{document[:200]!r}; it said: {said.strip()[-2000:]}")
        return faults
    output, status = texts.texts["stdout"], texts.texts["status"].strip()
    if output != wanted:
        at = next((i for i, (a, b) in enumerate(zip(output, wanted)) if a != b),
                  min(len(output), len(wanted)))
        faults.append(f"{what}: the page shows {len(output)} characters, not {len(wanted)}, "
                      f"and from character {at} {output[at:at + 40]!r}, "
                      f"not {wanted[at:at + 40]!r}")
    if not re.fullmatch(pattern, status):
        faults.append(f"{what}: the page's status reads {status!r}, not {pattern!r}")
    for path, _ in requests:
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
        for number, (what, module, output, pattern) in enumerate(CASES):
            site = os.path.join(folder, f"case-{number}")
            shutil.copytree(tree, site)
            if module is None:
                os.remove(os.path.join(site, MODULE))
            elif module is not REAL:
                with open(os.path.join(site, MODULE), "wb") as file:
                    file.write(module)
            wanted = golden if output is GOLDEN else output
            faults += case_faults(what, site, options.chromium, wanted, pattern, shipped)
    for fault in faults:
        print(f"browser_test.py: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
