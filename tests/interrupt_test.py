#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Interrupts the project's scripts at chosen points, by SIGINT, SIGTERM or
SIGHUP, sent to the script's process group (as a terminal's Ctrl-C is) or
to the script alone, or by SIGPIPE, a reader of its standard output that
goes away, and checks that each leaves the machine as it found it: its
status is 128 plus the signal's number, it says that it was interrupted,
it gives no failing verdict for what it cut short, nothing that it
started runs on after it has ended, and no entry in /tmp, /var/tmp or its
TMPDIR, no user or group, no process of a test user or of a uid that
passwd does not hold, no gpg-agent, no mount and no release folder is
left that was not there before.  Each script starts with the
signals that it is sent at their default, whatever the ones of this
driver are, so that the verdicts are the same when it runs as a
background job, which ignores SIGINT.

What a case leaves behind fails it, and is undone where it is plainly
the case's: a process whose environment holds the case's mark, that is
in the session the case started, or that works in the case's folders; a
mount in those folders; a test user that the case's output names; and
the folders themselves, the case's own and those that the script named
with its process id ($script.PID.XXXXXXXXXX).  Whatever else is new it
reports and leaves alone.  It must run as root, with nothing else at
work on the machine, on a checkout whose tracked files are committed; it
takes minutes, so CI runs it as a leg of its own rather than through
CTest.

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
# The reader of the script's standard output closes it once it has read
# the point, as "| head -n 3" does: the script meets SIGPIPE at its next
# write there.
READER = "reader"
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
    Case("release-pipe", RELEASE, ["release.sh: linux-i686"], "PIPE", READER, "empty"),
    Case("check-release-pipe", CHECK_RELEASE, [FIRST], "PIPE", READER),
]

# The signals that the cases send, which each script starts with at their
# default: a job started with & ignores SIGINT, nohup SIGHUP, and a
# script cannot trap a signal that it was started ignoring.
SENT = ("INT", "TERM", "HUP", "PIPE")
# The users that lib.sh's add_test_user makes, one for each run, and such
# a name where a line names one.
TEST_USER = re.compile(r"sequence-listing-test-[a-z0-9]{8}")
NAMED_USER = re.compile(r"(?<![\w-])" + TEST_USER.pattern + r"(?![\w-])")
# The environment variable that marks a case's processes.
MARK = "INTERRUPT_TEST_CASE"
# A verdict that the scripts print; none may be a failure, nor a claim of
# success for a run that was cut short.
VERDICT = re.compile(r"^[\w.-]+\.sh: .*(\bfail|\bdiffer|could not|\bpassed:)")


@dataclasses.dataclass
class Own:
    """What marks a case's own: its mark, its session, the folders that it
    was given and the name that its script gives its folders."""
    mark: str
    session: int = None
    folders: tuple = ()
    script: str = None
    pid: int = None
    # The test users that its output names.
    users: frozenset = frozenset()

    def temporary(self, name):
        """Whether NAME, in /tmp or /var/tmp, is a folder that the script
        made there, as lib.sh's temp_dir names it."""
        return self.pid is not None and re.fullmatch(
            re.escape(f"{self.script}.{self.pid}.") + r"[A-Za-z0-9]{10}", name) is not None

    def holds(self, path):
        """Whether PATH lies in one of the case's folders, or in one that the
        script named as its own, also where that is gone by now."""
        path = path.removesuffix(" (deleted)")
        for top in "/tmp", "/var/tmp":
            name = path[len(top) + 1:].split(os.sep)[0]
            if path.startswith(top + os.sep) and self.temporary(name):
                return True
        return any(path == folder or path.startswith(folder + os.sep) for folder in self.folders)

class Output:
    """The lines of a process's standard output and error, as they come.
    Given CLOSE_AFTER, lines that start with each of those in turn, it
    closes standard output once it has read the last of them."""

    def __init__(self, process, close_after=None):
        self.lines = []
        self.changed = threading.Condition()
        self.close_after = close_after
        self.readers = [threading.Thread(target=self.read, args=(stream, name), daemon=True)
                        for stream, name in ((process.stdout, "out"), (process.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    def read(self, stream, name):
        wanted = list(self.close_after or []) if name == "out" else None
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.lines.append((name, line))
                self.changed.notify_all()
            if wanted and line.startswith(wanted[0]):
                wanted.pop(0)
                if not wanted:
                    break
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
                if ended(process) and all(not r.is_alive() for r in self.readers):
                    return f"it ended (status {status(process)}) before '{starts[wanted]}'"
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


def start_time(pid):
    """The time that process PID started, in clock ticks since boot, which
    tells it from a later process that has its number; or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[19].decode()
    except (OSError, IndexError):
        return None


# A process as a case sees it: what it is, whether it is the case's, and
# whether it is in the session that the case started.
Seen = collections.namedtuple("Seen", "what ours in_session")


def processes(own):
    """The processes that a script may leave behind: those of the case
    (OWN), those of a test user or of a uid that passwd does not hold, and
    every gpg-agent."""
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
                fields = file.read().rsplit(b")", 1)[1].split()
            # A zombie has ended, and is only not yet reaped.
            if fields[0] == b"Z":
                continue
            start, session = fields[19].decode(), int(fields[3])
            with open(f"/proc/{pid}/status", encoding="utf-8") as file:
                uid = next(line.split()[1] for line in file if line.startswith("Uid:"))
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            with open(f"/proc/{pid}/comm", encoding="utf-8") as file:
                name = file.read().strip()
        except (OSError, StopIteration, IndexError, ValueError):
            continue
        # The machine's own processes, outside what the scripts start, may
        # not let these be read, nor may a process that has just ended.
        environment = b""
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                environment = file.read()
        except OSError:
            pass
        places = []
        try:
            places.append(os.readlink(f"/proc/{pid}/cwd"))
        except OSError:
            pass
        places += [value.decode("utf-8", "replace") for value in
                   re.findall(rb"(?:^|\0)TMPDIR=([^\0]*)", environment)]
        marks = [mark.decode("utf-8", "replace") for mark in
                 re.findall(rb"(?:^|\0)" + MARK.encode() + rb"=([^\0]*)", environment)]
        user = users.get(uid)
        ours = own.mark in marks or session == own.session or any(map(own.holds, places))
        if ours or marks or user is None or TEST_USER.fullmatch(user) or name == "gpg-agent":
            found[(pid, start)] = Seen(
                f"process {pid} of {user or 'uid ' + uid}: {command or name}", ours,
                session == own.session)
    return found


def mounted():
    with open("/proc/self/mounts", encoding="utf-8") as file:
        return collections.Counter(file.read().splitlines())


def mount_point(line):
    """The mount point of a line of /proc/self/mounts, whose spaces and
    other such characters are written in octal."""
    return re.sub(r"\\([0-7]{3})", lambda octal: chr(int(octal.group(1), 8)), line.split()[1])


def snapshot(tmpdir, own):
    """The machine's state as a case judges it.  The folders that the
    script named as its own are the case's folders too, once they are
    seen."""
    tops = {folder: entries(folder) for folder in ("/tmp", "/var/tmp")}
    own.folders = tuple(sorted(set(own.folders) | {
        os.path.join(folder, name) for folder, names in tops.items()
        for name in names if own.temporary(name)}))
    return {
        "/tmp": tops["/tmp"],
        "/var/tmp": tops["/var/tmp"],
        "TMPDIR": set(tree(tmpdir)),
        "users": names_in("/etc/passwd"),
        "groups": names_in("/etc/group"),
        "processes": processes(own),
        "mounts": mounted(),
    }


def changes(before, after):
    """What is in AFTER and not in BEFORE, and the reverse, a line each."""
    found = []
    for key, then in before.items():
        now = after[key]
        if key == "processes":
            found += [f"left {now[identity].what}" for identity in now.keys() - then.keys()]
            continue
        if key == "mounts":
            found += [f"left the mount {line}" for line in (now - then).elements()]
            found += [f"removed the mount {line}" for line in (then - now).elements()]
            continue
        found += [f"left {name} in {key}" for name in sorted(now - then)]
        found += [f"removed {name} from {key}" for name in sorted(then - now)]
    return found


def kill(pid, start):
    """SIGKILL to process PID, if it is still the one that started at
    START: the process file descriptor holds the process that had the
    number when it was opened, so no later one can be hit."""
    try:
        descriptor = os.pidfd_open(int(pid))
    except ProcessLookupError:
        return
    try:
        if start_time(pid) == start:
            signal.pidfd_send_signal(descriptor, signal.SIGKILL)
    except ProcessLookupError:
        pass
    finally:
        os.close(descriptor)


def undo(before, after, tmpdir, own):
    """Undoes what a failed case left behind where it is the case's own, so
    that the cases after it are not judged by it; returns a line for each
    thing new that it leaves alone, as not the case's, and for each that it
    could not undo."""
    alone = []
    new = {identity: value for identity, value in after["processes"].items()
           if identity not in before["processes"]}
    for (pid, start), seen in new.items():
        if seen.ours:
            kill(pid, start)
        else:
            alone.append(f"left alone {seen.what}, which is not the case's")
    deadline = time.monotonic() + 10
    while any(seen.ours and start_time(pid) == start for (pid, start), seen in new.items()) \
            and time.monotonic() < deadline:
        time.sleep(0.1)
    # The deepest first, so that each is a mount point still when its
    # turn comes.
    points = sorted((mount_point(line) for line in (after["mounts"] - before["mounts"]).elements()),
                    key=lambda point: point.count("/"), reverse=True)
    for point in points:
        if not own.holds(point):
            alone.append(f"left alone the mount on {point}, which is not in the case's folders")
        elif subprocess.run(["umount", point], check=False).returncode != 0 and \
                subprocess.run(["umount", "-l", point], check=False).returncode != 0:
            alone.append(f"could not unmount {point}")
    for user in sorted(after["users"] - before["users"]):
        if user in own.users:
            if subprocess.run(["userdel", user], check=False).returncode != 0:
                alone.append(f"could not remove the user {user}")
        else:
            alone.append(f"left alone the user {user}, whom the case's output does not name")
    # useradd's group of the same name goes with the user; one without it
    # is left alone too, unless the case's output names it.
    for group in sorted(after["groups"] - before["groups"] - after["users"]):
        if group in own.users:
            if subprocess.run(["groupdel", group], check=False).returncode != 0:
                alone.append(f"could not remove the group {group}")
        else:
            alone.append(f"left alone the group {group}, which the case's output does not name")
    # A folder that still holds a mount is left, so that nothing outside
    # the case's folders is removed through it.
    points = [mount_point(line) for line in mounted()]
    folders = [os.path.join(tmpdir, name) for name in os.listdir(tmpdir)]
    for top in "/tmp", "/var/tmp":
        for name in sorted(after[top] - before[top]):
            if own.temporary(name):
                folders.append(os.path.join(top, name))
            else:
                alone.append(f"left alone {os.path.join(top, name)}, which is not the case's")
    for folder in folders:
        if any(point == folder or point.startswith(folder + os.sep) for point in points):
            alone.append(f"left alone {folder}, which a mount is in")
        elif os.path.isdir(folder) and not os.path.islink(folder):
            shutil.rmtree(folder, onerror=lambda _, path, error: alone.append(
                f"could not remove {path}: {error[1]}"))
        elif os.path.lexists(folder):
            os.unlink(folder)
    return alone


def complete_release(folder):
    """Whether FOLDER holds exactly the files that its SHA256SUMS names,
    each with its sum, and SHA256SUMS."""
    try:
        with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as file:
            sums = dict(reversed(line.rstrip("\n").split(None, 1)) for line in file)
        if not sums:
            return False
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


def status(process):
    """The script's exit status as subprocess gives it, or None while it
    runs, leaving it unreaped: until it is reaped, no other process can take
    its id, which is its session's too, so that what is in that session
    after it ended is what it started."""
    info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    if info is None:
        return None
    return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


def ended(process):
    return status(process) is not None


def wait_unreaped(process, timeout):
    """Whether the script ends within TIMEOUT seconds; it is left unreaped."""
    deadline = time.monotonic() + timeout
    while not ended(process):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def watch_staging(parent, process, deadline):
    """Waits for the staging folder of the release beside the target."""
    while True:
        if any(name.startswith("release.sh.") for name in entries(parent)):
            return None
        if ended(process):
            return f"it ended (status {status(process)}) before it made a staging folder"
        if time.monotonic() > deadline:
            return "no staging folder within the time allowed"
        time.sleep(0.001)


def spawn(command, source, environment):
    """The script, started with the signals that the cases send at their
    default and unblocked, in a session of its own, its output in pipes."""
    return subprocess.Popen(
        ["env", "--default-signal=" + ",".join(SENT)] + command, cwd=source, env=environment,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        start_new_session=True)


def run_case(case, source, work, logs):
    """Runs one case; returns its faults, a line each."""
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
    own = Own(mark=f"{case.name}-{os.getpid()}", folders=(folder,), script=script)
    environment = dict(os.environ, TMPDIR=tmpdir, **{MARK: own.mark})
    then = tree(out)
    before = snapshot(tmpdir, own)

    faults = []
    process = spawn(command, source, environment)
    # The script is the leader of its session, with its own process id,
    # which names the folders that it makes.
    own.session = own.pid = process.pid
    output = Output(process, case.point if case.group == READER else None)
    number = getattr(signal, "SIG" + case.signal)
    deadline = time.monotonic() + case.reach
    if case.point == STAGING:
        missed = watch_staging(os.path.dirname(target), process, deadline)
    else:
        missed = output.wait_for(case.point, process, deadline)
    if missed:
        faults.append(missed)
    elif case.group != READER:
        try:
            if case.group:
                os.killpg(process.pid, number)
            else:
                os.kill(process.pid, number)
        except ProcessLookupError:
            faults.append("it ended before the signal")
    if not wait_unreaped(process, case.end):
        faults.append(f"it did not end within {case.end} s of SIG{case.signal}")
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_unreaped(process, 60)
    returned = status(process)
    # What the script started ends with it: in its session at once, but
    # for a moment to die in, and a daemon that it told to stop soon
    # after, since gpgconf --kill returns before gpg-agent has ended.
    finished_at = time.monotonic()
    running = {identity: seen for identity, seen in processes(own).items() if seen.ours}
    while running:
        now = processes(own)
        late = [seen for identity, seen in running.items() if identity in now and
                time.monotonic() > finished_at + (1 if seen.in_session else 5)]
        if late:
            faults += [f"{seen.what}, still running after it ended" for seen in late]
            break
        running = {identity: seen for identity, seen in running.items() if identity in now}
        time.sleep(0.1)
    if not output.closed(30):
        faults.append("something that it started still holds its output open")
    stdout, stderr = output.text("out"), output.text("err")

    if not missed:
        undoing = f"{script}: interrupted by SIG{case.signal}; undoing what it made"
        complete = f"{script}: interrupted by SIG{case.signal} once "
        whole = case.either and complete_release(target)
        # A release that stands whole is one that the script renamed into
        # place, which it must then say rather than that it undoes it.
        said = [line for line in stderr if
                (line.startswith(complete) and " was complete; it stays" in line
                 if whole else line == undoing)]
        if case.group == READER:
            # A command of the script's may meet the closed pipe first and
            # end with 141 itself, which ends the script so through set -e,
            # without its message; the status is 141 either way.
            if returned != 128 + number:
                faults.append(f"status {returned}, not {128 + number}")
        else:
            if returned != 128 + number:
                faults.append(f"status {returned}, not {128 + number}")
            if not said:
                faults.append(f"no '{complete}... was complete' on standard error" if whole
                              else f"no '{undoing}' on standard error")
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
    own.users = frozenset(user for line in stdout + stderr
                          for user in NAMED_USER.findall(line))
    after = snapshot(tmpdir, own)
    left = changes(before, after)
    faults += left
    if left:
        faults += undo(before, after, tmpdir, own)
    # Only now may the script's id, and its session's, go to another.
    process.wait()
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
    # A signal blocked here would stay blocked in the scripts, which env's
    # --default-signal does not unblock.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [getattr(signal, "SIG" + name) for name in SENT])

    passed = failed = 0
    work = tempfile.mkdtemp(prefix="interrupt_test.")
    try:
        for case in chosen:
            started = time.monotonic()
            faults = run_case(case, source, work, arguments.logs)
            seconds = time.monotonic() - started
            if faults:
                failed += 1
                more = f" (and {len(faults) - 1} more)" if len(faults) > 1 else ""
                print(f"FAIL {case.name}: {faults[0]}{more}", flush=True)
            else:
                passed += 1
                print(f"ok   {case.name} ({seconds:.0f} s)", flush=True)
    finally:
        # Nothing is removed through a mount that a case left in it.
        inside = [point for point in map(mount_point, mounted())
                  if point.startswith(work + os.sep)]
        if inside:
            print(f"interrupt_test.py: leaving {work}, which mounts are in: {' '.join(inside)}",
                  file=sys.stderr)
        else:
            shutil.rmtree(work, onerror=lambda _, path, error: print(
                f"interrupt_test.py: could not remove {path}: {error[1]}", file=sys.stderr))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
