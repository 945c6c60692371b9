#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Interrupts the project's scripts at chosen points, by SIGINT, SIGTERM or
SIGHUP, sent to the script's process group (as a terminal's Ctrl-C is) or
to the script alone, and checks that each leaves the machine as it found
it: its status is 128 plus the signal's number, it says that it was
interrupted, it gives no failing verdict for what it cut short, and no
entry in /tmp, /var/tmp or its TMPDIR, no user or group, no process of
the test user, no gpg-agent, no mount and no release folder is left that
was not there before.  It must run as root, with nothing else using the
test user, on a checkout whose tracked files are committed; it takes
minutes, so CI runs it as a leg of its own rather than through CTest.

    python3 tests/interrupt_test.py --source . [--logs FOLDER] [CASE...]

runs the cases named, or all of them, a line for each that fails with
the first thing that differs, then "N passed, N failed"; its status is
non-zero if any case failed.
"""

import argparse
import collections
import dataclasses
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Where a case waits for the staging folder of the release, which
# release.sh makes beside the target just before it moves it into place
# and prints nothing about.
STAGING = "staging"
TARGET = "{target}"


@dataclasses.dataclass
class Case:
    name: str
    command: list
    # The lines, in order, each the start of a line of the script's output,
    # after the last of which it is interrupted; or STAGING.
    point: object
    signal: str
    group: bool
    # The release folder named on the command line: "absent", "empty", or
    # "deep" (absent, under two folders that are absent too).
    target: str = None
    # Interrupted as the release is moved into place, the target is either
    # as it was or the whole release, never a part of it.
    either: bool = False
    # tests/check.sh's summary: each preset's result, "interrupted" for the
    # one that the signal cut short, even where it ran to its end.
    summary: dict = None
    # Bounds, in seconds, for reaching the point and for ending after it.
    reach: int = 900
    end: int = 900


GROUP = True
PID = False
RELEASE = ["tools/release.sh", TARGET]
CHECK_RELEASE = ["tools/check-release.sh"]
FIRST = "check-release.sh: the release from the checkout"
VARIED = "check-release.sh: reprotest, varying"

CASES = [
    Case("release-early-group", RELEASE, ["release.sh: windows-i686"], "INT", GROUP, "absent"),
    Case("release-early-pid", RELEASE, ["release.sh: windows-x86_64"], "HUP", PID, "empty"),
    Case("release-mid-group", RELEASE, ["release.sh: linux-i686"], "TERM", GROUP, "empty"),
    Case("release-mid-pid", RELEASE, ["release.sh: linux-i686"], "INT", PID, "deep"),
    Case("release-move-group", RELEASE, STAGING, "TERM", GROUP, "deep", either=True),
    Case("release-move-pid", RELEASE, STAGING, "HUP", PID, "empty", either=True),
    Case("release-last-pid", RELEASE, ["release.sh: linux-riscv64"], "INT", PID, "absent",
         either=True),
    Case("check-release-first-group", CHECK_RELEASE, [FIRST, "release.sh: linux-i686"],
         "INT", GROUP),
    Case("check-release-first-pid", CHECK_RELEASE, [FIRST, "release.sh: wasi"], "TERM", PID),
    Case("check-release-distcheck-group", CHECK_RELEASE, ["check-release.sh: distcheck in"],
         "HUP", GROUP),
    Case("check-release-varied-group", CHECK_RELEASE, [VARIED], "INT", GROUP),
    Case("check-release-varied-mid-group", CHECK_RELEASE, [VARIED, "release.sh: windows-i686"],
         "TERM", GROUP),
    Case("check-release-varied-pid", CHECK_RELEASE, [VARIED, "release.sh: linux-riscv64", "release.sh: windows-i686"], "HUP", PID),
    Case("check-dev-group", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: dev", "Test project"],
         "INT", GROUP, summary={"dev": "interrupted", "wasi": "not run"}),
    Case("check-dev-pid", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: dev"],
         "TERM", PID, summary={"dev": "interrupted", "wasi": "not run"}),
    Case("check-wasi-group", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: wasi"],
         "HUP", GROUP, summary={"dev": "passed", "wasi": "interrupted"}),
]

# The scripts' own temporary folders, which a case may remove when it
# found one left behind, so that the cases after it start clean.
OWN_TEMPORARY = re.compile(r"(release|check-release|check|need|signatures|rebuild)\.sh\.")
# A verdict that the scripts print; none may be a failure, nor a claim of
# success for a run that was cut short.
VERDICT = re.compile(r"^[\w.-]+\.sh: .*(\bfail|\bdiffer|could not|\bpassed:)")


class Output:
    """The lines of a process's standard output and error, as they come."""

    def __init__(self, process):
        self.lines = []
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self.read, args=(stream, name), daemon=True)
                        for stream, name in ((process.stdout, "out"), (process.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    def read(self, stream, name):
        for raw in stream:
            with self.changed:
                self.lines.append((name, raw.decode("utf-8", "replace").rstrip("\n")))
                self.changed.notify_all()
        stream.close()

    def wait_for(self, starts, process, deadline):
        """Waits until lines start with each of STARTS in turn; returns None,
        or why it did not get there."""
        index = 0
        wanted = 0
        with self.changed:
            while True:
                while index < len(self.lines) and wanted < len(starts):
                    if self.lines[index][1].startswith(starts[wanted]):
                        wanted += 1
                    index += 1
                if wanted == len(starts):
                    return None
                if process.poll() is not None and all(not r.is_alive() for r in self.readers):
                    return f"it ended (status {process.returncode}) before '{starts[wanted]}'"
                if time.monotonic() > deadline:
                    return f"no '{starts[wanted]}' within the time allowed"
                self.changed.wait(0.5)

    def text(self, name):
        with self.changed:
            return [line for stream, line in self.lines if stream == name]

    def closed(self, timeout):
        for reader in self.readers:
            reader.join(timeout)
        return all(not reader.is_alive() for reader in self.readers)


def entries(folder):
    try:
        return set(os.listdir(folder))
    except FileNotFoundError:
        return set()


def tree(folder):
    """Every path below FOLDER, with its kind and mode."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            status = os.lstat(path)
            found[os.path.relpath(path, folder)] = (status.st_mode, status.st_size)
    return found


def names_in(path):
    with open(path, encoding="utf-8") as file:
        return {line.split(":", 1)[0] for line in file if line.strip()}


def processes(test_user):
    """The processes that a script may leave behind: those whose
    environment carries a case's mark, those of the test user or of a user
    no longer there, and every gpg-agent."""
    users = {}
    with open("/etc/passwd", encoding="utf-8") as file:
        for line in file:
            fields = line.split(":")
            if len(fields) > 2:
                users[fields[2]] = fields[0]
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat", "rb") as file:
                start = file.read().rsplit(b")", 1)[1].split()[19].decode()
            with open(f"/proc/{pid}/status", encoding="utf-8") as file:
                uid = next(line.split()[1] for line in file if line.startswith("Uid:"))
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            environment = b""
            try:
                with open(f"/proc/{pid}/environ", "rb") as file:
                    environment = file.read()
            except PermissionError:
                # The machine's own processes, outside what the scripts start.
                pass
            with open(f"/proc/{pid}/comm", encoding="utf-8") as file:
                name = file.read().strip()
        except (OSError, StopIteration, IndexError):
            continue
        marks = re.findall(rb"(?:^|\0)INTERRUPT_TEST_CASE=([^\0]*)", environment)
        user = users.get(uid)
        if marks or user in (None, test_user) or name == "gpg-agent":
            found[(pid, start)] = (f"process {pid} of {user or 'uid ' + uid}: {command or name}",
                                   [mark.decode() for mark in marks])
    return found


def snapshot(tmpdir, test_user):
    with open("/proc/self/mounts", encoding="utf-8") as file:
        mounts = collections.Counter(file.read().splitlines())
    return {
        "/tmp": entries("/tmp"),
        "/var/tmp": entries("/var/tmp"),
        "TMPDIR": set(tree(tmpdir)),
        "users": names_in("/etc/passwd"),
        "groups": names_in("/etc/group"),
        "processes": processes(test_user),
        "mounts": mounts,
    }


def changes(before, after):
    """What is in AFTER and not in BEFORE, and the reverse, a line each."""
    found = []
    for key, then in before.items():
        now = after[key]
        if key == "processes":
            found += [f"left {now[identity][0]}" for identity in now.keys() - then.keys()]
            continue
        if key == "mounts":
            found += [f"left the mount {line}" for line in (now - then).elements()]
            found += [f"removed the mount {line}" for line in (then - now).elements()]
            continue
        found += [f"left {name} in {key}" for name in sorted(now - then)]
        found += [f"removed {name} from {key}" for name in sorted(then - now)]
    return found


def undo(before, after, tmpdir):
    """Removes what a failed case left behind, where it is plainly the
    scripts', so that the cases after it are not judged by it."""
    for identity in after["processes"].keys() - before["processes"].keys():
        try:
            os.kill(int(identity[0]), signal.SIGKILL)
        except ProcessLookupError:
            pass
    for line in (after["mounts"] - before["mounts"]).elements():
        subprocess.run(["umount", "-l", line.split()[1]], check=False)
    for user in after["users"] - before["users"]:
        subprocess.run(["userdel", user], check=False)
    for folder in "/tmp", "/var/tmp":
        for name in after[folder] - before[folder]:
            if OWN_TEMPORARY.match(name):
                shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    for name in os.listdir(tmpdir):
        shutil.rmtree(os.path.join(tmpdir, name), ignore_errors=True)


def complete_release(folder):
    """Whether FOLDER holds exactly the files that its SHA256SUMS names,
    each with its sum, and SHA256SUMS."""
    try:
        with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as file:
            sums = dict(reversed(line.rstrip("\n").split(None, 1)) for line in file)
        if set(os.listdir(folder)) != {name.lstrip("*") for name in sums} | {"SHA256SUMS"}:
            return False
        for name, digest in sums.items():
            with open(os.path.join(folder, name.lstrip("*")), "rb") as file:
                if hashlib.sha256(file.read()).hexdigest() != digest:
                    return False
        return True
    except (OSError, ValueError):
        return False


def check_target(case, out, target, then):
    """Why the release folder's surroundings are not as they were, or None."""
    now = tree(out)
    if now == then:
        return None
    if case.either and os.path.isdir(target) and complete_release(target):
        prefix = os.path.relpath(target, out)
        inside = {path for path in now if path.startswith(prefix + os.sep)}
        # The folders that it made above the target come with it.
        above = {prefix}
        while os.path.dirname(prefix):
            prefix = os.path.dirname(prefix)
            above.add(prefix)
        rest = {path: value for path, value in now.items()
                if path not in inside and path not in above}
        if rest == {path: value for path, value in then.items() if path not in above}:
            return None
    for path in sorted(now.keys() | then.keys()):
        if now.get(path) != then.get(path):
            where = os.path.join(out, path)
            if path not in then:
                part = where == target or where.startswith(target + os.sep)
                return f"left {where}" + (", a partial release" if part else "")
            if path not in now:
                return f"removed {where}"
            return f"changed {where}"
    return "the release folder changed"


def check_summary(case, script, lines):
    """Why tests/check.sh's summary is not the expected one, or None."""
    results = {}
    for line in lines:
        for item in case.summary:
            if line.startswith(f"{script}: {item} "):
                results[item] = line[len(f"{script}: {item} "):]
    for item, wanted in case.summary.items():
        got = results.get(item)
        if got is None:
            return f"the summary has no line for {item}"
        if got != wanted:
            return f"the summary says '{item} {got}'"
    counts = collections.Counter(
        "skipped" if result not in ("passed", "failed") else result for result in results.values())
    verdict = f"{counts['passed']} passed, {counts['failed']} failed"
    if counts["skipped"]:
        verdict += f", {counts['skipped']} skipped"
    if verdict not in lines:
        return f"no verdict '{verdict}'"
    return None


def watch_staging(parent, process, deadline):
    """Waits for the staging folder of the release beside the target."""
    while True:
        if any(name.startswith("release.sh.") for name in entries(parent)):
            return None
        if process.poll() is not None:
            return f"it ended (status {process.returncode}) before it made a staging folder"
        if time.monotonic() > deadline:
            return "no staging folder within the time allowed"
        time.sleep(0.001)


def run_case(case, source, work, test_user, logs):
    """Runs one case; returns the first fault, or None."""
    folder = os.path.join(work, case.name)
    tmpdir = os.path.join(folder, "tmp")
    out = os.path.join(folder, "out")
    os.makedirs(tmpdir)
    os.makedirs(out)
    target = os.path.join(out, "a", "b", "release") if case.target == "deep" else \
        os.path.join(out, "release")
    if case.target == "empty":
        os.mkdir(target)
    command = [target if word == TARGET else word for word in case.command]
    script = os.path.basename(command[0])
    mark = f"{case.name}-{os.getpid()}"
    environment = dict(os.environ, TMPDIR=tmpdir, INTERRUPT_TEST_CASE=mark)
    then = tree(out)
    before = snapshot(tmpdir, test_user)

    faults = []
    process = subprocess.Popen(command, cwd=source, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    output = Output(process)
    number = getattr(signal, "SIG" + case.signal)
    deadline = time.monotonic() + case.reach
    if case.point == STAGING:
        missed = watch_staging(os.path.dirname(target), process, deadline)
    else:
        missed = output.wait_for(case.point, process, deadline)
    if missed:
        faults.append(missed)
    else:
        try:
            if case.group:
                os.killpg(process.pid, number)
            else:
                os.kill(process.pid, number)
        except ProcessLookupError:
            faults.append("it ended before the signal")
    try:
        process.wait(case.end)
    except subprocess.TimeoutExpired:
        faults.append(f"it did not end within {case.end} s of SIG{case.signal}")
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    if not output.closed(30):
        faults.append("something that it started still holds its output open")
    stdout, stderr = output.text("out"), output.text("err")

    if not missed:
        if process.returncode != 128 + number:
            faults.append(f"status {process.returncode}, not {128 + number}")
        message = f"{script}: interrupted by SIG{case.signal}; undoing what it made"
        if message not in stderr:
            faults.append(f"no '{message}' on standard error")
    verdicts = [line for line in stdout + stderr if VERDICT.search(line)]
    if verdicts:
        faults.append(f"it printed '{verdicts[0]}'")
    if case.summary and not missed:
        wrong = check_summary(case, script, stdout)
        if wrong:
            faults.append(wrong)
    if case.target:
        wrong = check_target(case, out, target, then)
        if wrong:
            faults.append(wrong)
    after = snapshot(tmpdir, test_user)
    left = changes(before, after)
    faults += left
    if left:
        undo(before, after, tmpdir)
    if logs:
        with open(os.path.join(logs, case.name + ".log"), "w", encoding="utf-8") as file:
            file.writelines(f"{stream}: {line}\n" for stream, line in output.lines)
            file.writelines(f"fault: {fault}\n" for fault in faults)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the checkout whose scripts to run")
    parser.add_argument("--logs", help="a folder for each case's output")
    parser.add_argument("cases", nargs="*", metavar="CASE")
    arguments = parser.parse_args()
    source = os.path.abspath(arguments.source)
    known = {case.name: case for case in CASES}
    unknown = [name for name in arguments.cases if name not in known]
    if unknown:
        print(f"interrupt_test.py: no case {', '.join(unknown)}; the cases are: "
              f"{' '.join(known)}", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("interrupt_test.py: run it as root: tools/check-release.sh adds a user and mounts",
              file=sys.stderr)
        return 2
    chosen = [known[name] for name in arguments.cases] or CASES
    if arguments.logs:
        os.makedirs(arguments.logs, exist_ok=True)
    # The name of the user that the scripts add, from the library that
    # holds it.
    test_user = subprocess.run(
        ["bash", "-c", '. "$1" && printf %s "$test_user"', "bash",
         os.path.join(source, "tools", "lib.sh")],
        check=True, capture_output=True, text=True).stdout
    if not test_user:
        print("interrupt_test.py: tools/lib.sh names no test user", file=sys.stderr)
        return 2

    passed = failed = 0
    work = tempfile.mkdtemp(prefix="interrupt_test.")
    try:
        for case in chosen:
            started = time.monotonic()
            faults = run_case(case, source, work, test_user, arguments.logs)
            seconds = time.monotonic() - started
            if faults:
                failed += 1
                more = f" (and {len(faults) - 1} more)" if len(faults) > 1 else ""
                print(f"FAIL {case.name}: {faults[0]}{more}", flush=True)
            else:
                passed += 1
                print(f"ok   {case.name} ({seconds:.0f} s)", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
