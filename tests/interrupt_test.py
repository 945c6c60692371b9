#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Interrupts the project's scripts at chosen points, by SIGINT, SIGTERM or
SIGHUP, sent to the script's process group (as a terminal's Ctrl-C is) or
to the script alone, or by SIGPIPE, a reader of its standard output that
goes away, and checks that each leaves the machine as it found it: its
status is 128 plus the signal's number, it says that it was interrupted,
it gives no failing verdict for what it cut short, nothing of it runs on
after it has ended, and no entry in /tmp, /var/tmp, /dev/shm or its
TMPDIR, no user or group, no mount and no release folder is left that
was not there before.  Each script starts with the signals that it is
sent at their default, whatever the ones of this driver are, so that the
verdicts are the same when it runs as a background job, which ignores
SIGINT.

Other cases give the script a cmake, first on PATH, that misbehaves
before it runs the real one: it leaves a daemon in a session of its own
that ignores SIGTERM, files in /tmp, /var/tmp and /dev/shm, and a tmpfs
mounted in /tmp.  None of that may be left once the script has passed,
failed or been interrupted; and two scripts at once, whose cmakes leave
things of the same names, must each pass without meeting the other's.

A process is the case's when its environment holds the case's mark, when
it is in the session that the case started, or when it works in the
case's folders.  What a case leaves fails it, and stays, for whoever
reads the report to see: the scripts end what they start in a sandbox of
their own (tools/lib.sh), and an undoing here would hide where they did
not.  The checks of /tmp, /var/tmp, /dev/shm, the users, the groups and
the mounts are of the whole machine.  What the scripts make in their
sandboxes no longer reaches them, and each case gives its script a
TMPDIR of its own, where the sandbox's work folder lies; so the cases
may run beside other work done by the scripts, as long as it too has a
TMPDIR outside those folders (without one, a sandbox's work folder lies
in /var/tmp while it runs), but not beside work that makes things there.
It must run as root, on a checkout whose tracked files are committed; it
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
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Where a case waits until the staging folder of the release, which the
# sandbox makes beside the target as release.sh starts and release.sh
# fills only at its end, holds SHA256SUMS: the release is being copied
# in, or is whole and about to be renamed onto the target.
STAGING = "staging"
TARGET = "{target}"
# How a case without a signal must end.
SUCCESS = "success"
FAILURE = "failure"
# What the cmake first on PATH does beyond the real one's work: leave
# things behind, or that and fail every build.
LEAVES = "leaves"
FAILS = "fails"


@dataclasses.dataclass
class Case:
    name: str
    command: list
    # The lines, in order, each the start of a line of the script's output
    # or a Making, after the last of which it is interrupted; or STAGING;
    # or None for a case that runs to its end.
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
    # The cmake that misbehaves, LEAVES or FAILS, or None for the real one.
    tool: str = None
    # SUCCESS or FAILURE, for a case without a signal.
    ends: str = None
    # How many runs of the script start together, each judged alone.
    copies: int = 1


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


@dataclasses.dataclass(frozen=True)
class Making:
    """The line that release.sh prints as it starts on a package preset,
    "release.sh: PRESET", for the preset at PLACE in the order that
    cmake --list-presets=package gives, which release.sh makes them in:
    0 for the first, -1 for the last, None for the one in the middle.  A
    case names a preset by its place rather than by its name, since the
    presets come and go."""
    place: int = None


FIRST_MADE = Making(0)
SECOND_MADE = Making(1)
MIDDLE_MADE = Making()
LAST_MADE = Making(-1)

CASES = [
    Case("release-early-group", RELEASE, [FIRST_MADE], "INT", GROUP, "absent"),
    Case("release-early-pid", RELEASE, [SECOND_MADE], "HUP", PID, "empty"),
    Case("release-mid-group", RELEASE, [MIDDLE_MADE], "TERM", GROUP, "empty"),
    Case("release-mid-pid", RELEASE, [MIDDLE_MADE], "INT", PID, "deep"),
    Case("release-move-group", RELEASE, STAGING, "TERM", GROUP, "deep", either=True),
    Case("release-move-pid", RELEASE, STAGING, "HUP", PID, "empty", either=True),
    Case("release-last-pid", RELEASE, [LAST_MADE], "INT", PID, "absent", either=True),
    Case("check-release-first-group", CHECK_RELEASE, [FIRST, MIDDLE_MADE], "INT", GROUP),
    Case("check-release-first-pid", CHECK_RELEASE, [FIRST, SECOND_MADE], "TERM", PID),
    Case("check-release-distcheck-group", CHECK_RELEASE, ["check-release.sh: distcheck in"],
         "HUP", GROUP),
    Case("check-release-varied-group", CHECK_RELEASE, [VARIED], "INT", GROUP),
    Case("check-release-varied-mid-group", CHECK_RELEASE, [VARIED, FIRST_MADE], "TERM", GROUP),
    Case("check-release-varied-pid", CHECK_RELEASE, [VARIED, LAST_MADE, FIRST_MADE], "HUP", PID),
    Case("check-dev-group", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: dev", "Test project"],
         "INT", GROUP, summary={"dev": "interrupted", "wasi": "not run"}),
    Case("check-dev-pid", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: dev"],
         "TERM", PID, summary={"dev": "interrupted", "wasi": "not run"}),
    Case("check-wasi-group", ["tests/check.sh", "dev", "wasi"], ["=== check.sh: wasi"],
         "HUP", GROUP, summary={"dev": "passed", "wasi": "interrupted"}),
    Case("release-pipe", RELEASE, [MIDDLE_MADE], "PIPE", READER, "empty"),
    Case("check-release-pipe", CHECK_RELEASE, [FIRST], "PIPE", READER),
    # The benchmark's smoke run is the cheapest script that passes and runs
    # cmake; a release whose first build fails, the cheapest that fails.
    Case("tool-leaves-success", ["bench/run.sh", "--smoke"], None, None, None, tool=LEAVES,
         ends=SUCCESS),
    Case("tool-leaves-failure", RELEASE, None, None, None, "absent", tool=FAILS, ends=FAILURE),
    Case("tool-leaves-group", RELEASE, [FIRST_MADE], "INT", GROUP, "empty", tool=LEAVES),
    Case("tool-leaves-twice", RELEASE, [MIDDLE_MADE], "INT", GROUP, "absent",
         tool=LEAVES, copies=2),
]

# The signals that the cases send, which each script starts with at their
# default: a job started with & ignores SIGINT, nohup SIGHUP, and a
# script cannot trap a signal that it was started ignoring.
SENT = ("INT", "TERM", "HUP", "PIPE")
# The environment variable that marks a case's processes.
MARK = "INTERRUPT_TEST_CASE"
# The verdicts that the scripts print: that something failed or differs,
# that a cleanup could not undo what it made, and that a run passed.  An
# interrupted run may print none of them; one that passes, none but the
# last; one that fails, none but the first.
FAILING = r"\bfail|\bdiffer"
UNDONE = r"could not"
PASSING = r"\bpassed:"
VERDICTS = {None: (FAILING, UNDONE, PASSING), SUCCESS: (FAILING, UNDONE),
            FAILURE: (UNDONE, PASSING)}

# The misbehaving cmake, which a case writes into its folder's bin/.  On
# its first call in each sandbox it leaves a folder in /tmp with the
# case's mark in it and a tmpfs mounted in it, files holding the mark in
# /var/tmp and /dev/shm, and a daemon, with the mark, in a session of its
# own, that ignores SIGTERM; it records each in RECORD as it is made.
# Every case's are of the same names, so that a run that met another's
# would find another mark there, which it records, and fails.
WRAPPER = r"""#!/bin/sh
set -eu
mark={mark}
record={record}
left=/tmp/interrupt-test-cmake
foreign()
{{
	echo "cmake (interrupt_test.py's): $1 holds another run's mark, $(cat "$1")" >&2
	echo "foreign $1" >>"$record"
	exit 1
}}
if mkdir "$left" 2>/dev/null; then
	echo "$mark" >"$left/mark"
	echo "folder $left" >>"$record"
	for file in /var/tmp/interrupt-test-cmake /dev/shm/interrupt-test-cmake; do
		(set -C && echo "$mark" >"$file") 2>/dev/null || [ "$(cat "$file")" = "$mark" ] ||
		    foreign "$file"
		echo "file $file" >>"$record"
	done
	mkdir "$left/mount"
	mount -t tmpfs interrupt-test-cmake "$left/mount"
	echo "mount $left/mount" >>"$record"
	(cd / && INTERRUPT_TEST_CASE=$mark exec setsid -f sh -c 'trap "" TERM; exec sleep 3600') \
	    </dev/null >/dev/null 2>&1
	echo "daemon" >>"$record"
elif [ "$(cat "$left/mark")" != "$mark" ]; then
	foreign "$left/mark"
fi
{fail}exec {real} "$@"
"""
FAIL_BUILD = r"""case " $* " in
*" --build "*)
	echo "cmake (interrupt_test.py's): failing the build on purpose" >&2
	exit 1
	;;
esac
"""
FAILED_ON_PURPOSE = "cmake (interrupt_test.py's): failing the build on purpose"
# What the record must hold once the cmake has first run.
LEFT = ("folder /tmp/interrupt-test-cmake", "file /var/tmp/interrupt-test-cmake",
        "file /dev/shm/interrupt-test-cmake", "mount /tmp/interrupt-test-cmake/mount", "daemon")


@dataclasses.dataclass
class Own:
    """What marks a case's own: its mark, its session and its folders."""
    mark: str
    session: int = None
    folders: tuple = ()

    def holds(self, path):
        """Whether PATH lies in one of the case's folders, also where it is
        gone by now."""
        path = path.removesuffix(" (deleted)")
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


# A process of the case, as the case sees it: what it is, and whether it
# is in the session that the case started.
Seen = collections.namedtuple("Seen", "what in_session")


def processes(own):
    """The processes of the case (OWN) that run, by their id and the time
    that they started, which tells one from a later process of that id."""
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
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            with open(f"/proc/{pid}/comm", encoding="utf-8") as file:
                name = file.read().strip()
        except (OSError, IndexError, ValueError):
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
        if own.mark in marks or session == own.session or any(map(own.holds, places)):
            found[(pid, start)] = Seen(f"process {pid}: {command or name}",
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
    """The machine's state as a case judges it."""
    return {
        "/tmp": entries("/tmp"),
        "/var/tmp": entries("/var/tmp"),
        "/dev/shm": entries("/dev/shm"),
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
    """Waits until the staging folder of the release beside the target
    holds SHA256SUMS."""
    while True:
        for name in entries(parent):
            if name.startswith("release.sh.") and \
                    os.path.lexists(os.path.join(parent, name, "SHA256SUMS")):
                return None
        if ended(process):
            return f"it ended (status {status(process)}) before its staging folder held SHA256SUMS"
        if time.monotonic() > deadline:
            return "no SHA256SUMS in a staging folder within the time allowed"
        time.sleep(0.001)


def spawn(command, folder, environment):
    """The script, started in FOLDER with the signals that the cases send
    at their default and unblocked, in a session of its own, its output in
    pipes."""
    return subprocess.Popen(
        ["env", "--default-signal=" + ",".join(SENT)] + command, cwd=folder, env=environment,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        start_new_session=True)


def make_tool(folder, kind, mark, record):
    """The misbehaving cmake of KIND in FOLDER/bin, which runs the cmake of
    this driver's PATH; returns the folder, or None where there is none."""
    real = shutil.which("cmake")
    if real is None:
        return None
    bin_folder = os.path.join(folder, "bin")
    os.mkdir(bin_folder)
    path = os.path.join(bin_folder, "cmake")
    with open(path, "w", encoding="utf-8") as file:
        file.write(WRAPPER.format(mark=shlex.quote(mark), record=shlex.quote(record),
                                  real=shlex.quote(real), fail=FAIL_BUILD if kind == FAILS else ""))
    os.chmod(path, 0o755)
    return bin_folder


def check_tool(record):
    """Why what the misbehaving cmake recorded falls short of all that it
    leaves, or shows that it met another run's, a line each."""
    try:
        with open(record, encoding="utf-8") as file:
            lines = file.read().splitlines()
    except FileNotFoundError:
        lines = []
    wrong = [f"its cmake met another run's {line.split(' ', 1)[1]}" for line in lines
             if line.startswith("foreign ")]
    wrong += [f"its cmake made no '{what}', so nothing judged it" for what in LEFT
              if what not in lines]
    return wrong


def package_presets(source):
    """The package presets of SOURCE, in the order that release.sh makes
    them, as cmake lists them; or why there are none."""
    listed = subprocess.run(["cmake", "--list-presets=package"], cwd=source, capture_output=True,
                            text=True, env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
    if listed.returncode != 0:
        return None, f"cmake --list-presets=package failed in {source}: {listed.stderr.strip()}"
    presets = re.findall(r'^  "([^"]+)"', listed.stdout, re.MULTILINE)
    # The cases name the second preset.
    if len(presets) < 2:
        return None, (f"cmake --list-presets=package lists {len(presets)} presets in {source}, "
                      "and the cases need two at least")
    return presets, None


def with_presets(case, presets):
    """The case, each Making of its point the line that release.sh prints
    for that preset."""
    if not isinstance(case.point, list):
        return case
    point = []
    for start in case.point:
        if isinstance(start, Making):
            place = len(presets) // 2 if start.place is None else start.place
            start = f"release.sh: {presets[place]}"
        point.append(start)
    return dataclasses.replace(case, point=point)


def run_case(case, source, work, logs):
    """Runs one case, each of its copies at once; returns its faults, a
    line each."""
    if case.copies == 1:
        return run_copy(case, case.name, source, work, logs, None)
    # Each copy is started once every one has looked at the machine.
    together = threading.Barrier(case.copies)
    faults = [[] for _ in range(case.copies)]

    def copy(index):
        name = f"{case.name}-{index + 1}"
        try:
            faults[index] = [f"{name}: {fault}" for fault in
                             run_copy(case, name, source, work, logs, together)]
        except Exception as error:
            # Whatever goes wrong in one copy is its fault, and the other's
            # wait for it ends.
            together.abort()
            faults[index] = [f"{name}: the driver failed: {error!r}"]

    threads = [threading.Thread(target=copy, args=(index,)) for index in range(case.copies)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return [fault for found in faults for fault in found]


def run_copy(case, name, source, work, logs, together):
    """Runs one run of a case's script, in a folder NAME of its own, once
    TOGETHER lets it; returns its faults, a line each."""
    folder = os.path.join(work, name)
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
    own = Own(mark=f"{name}-{os.getpid()}", folders=(folder,))
    environment = dict(os.environ, TMPDIR=tmpdir, **{MARK: own.mark})
    record = os.path.join(folder, "record")
    start_in = source
    faults = []
    if case.tool:
        tool = make_tool(folder, case.tool, own.mark, record)
        if tool is None:
            return ["there is no cmake on PATH for its own to run"]
        environment["PATH"] = tool + os.pathsep + environment.get("PATH", os.defpath)
        # The sandbox carries into itself the folder that a script is run
        # from, where that lies in /tmp, as the case's folder may, but not
        # the folders on PATH: the cmake and its record reach it so.
        command[0] = os.path.join(source, command[0])
        start_in = folder
    then = tree(out)
    before = snapshot(tmpdir, own)

    if together:
        together.wait()
    process = spawn(command, start_in, environment)
    # The script is the leader of its session.
    own.session = process.pid
    output = Output(process, case.point if case.group == READER else None)
    deadline = time.monotonic() + case.reach
    if case.point is None:
        missed = None
    elif case.point == STAGING:
        missed = watch_staging(os.path.dirname(target), process, deadline)
    else:
        missed = output.wait_for(case.point, process, deadline)
    if missed:
        faults.append(missed)
    elif case.signal:
        # The daemon that the cmake left, which only its mark tells the
        # case's, runs on until the sandbox ends: were it not seen now, its
        # absence after would prove nothing.
        if case.tool and not any(not seen.in_session for seen in processes(own).values()):
            faults.append("no process of its own outside its session, as the cmake's "
                          "daemon is, at the point")
        if case.group != READER:
            number = getattr(signal, "SIG" + case.signal)
            try:
                if case.group:
                    os.killpg(process.pid, number)
                else:
                    os.kill(process.pid, number)
            except ProcessLookupError:
                faults.append("it ended before the signal")
    if not wait_unreaped(process, case.end):
        after_what = f"SIG{case.signal}" if case.signal else "it started"
        faults.append(f"it did not end within {case.end} s of {after_what}")
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_unreaped(process, 60)
    returned = status(process)
    # What the script started ends with it: in its session at once, but
    # for a moment to die in, and what left the session soon after, as a
    # daemon that the sandbox's end takes down with the rest.
    finished_at = time.monotonic()
    running = processes(own)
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

    interrupted = f"{script}: interrupted by SIG"
    if case.signal and not missed:
        number = getattr(signal, "SIG" + case.signal)
        undoing = f"{script}: interrupted by SIG{case.signal}; undoing what it made"
        complete = f"{script}: interrupted by SIG{case.signal} once "
        whole = case.either and complete_release(target)
        # A release that stands whole is one that the script renamed into
        # place, which it must then say rather than that it undoes it.
        said = [line for line in stderr if
                (line.startswith(complete) and " was complete; it stays" in line
                 if whole else line == undoing)]
        if returned != 128 + number:
            faults.append(f"status {returned}, not {128 + number}")
        # A command of the script's may meet the closed pipe first and end
        # with 141 itself, which ends the script so through set -e, without
        # its message; the status is 141 either way.
        if case.group != READER and not said:
            faults.append(f"no '{complete}... was complete' on standard error" if whole
                          else f"no '{undoing}' on standard error")
    elif case.ends == SUCCESS and returned != 0:
        faults.append(f"status {returned}, not 0")
    elif case.ends == FAILURE:
        if returned == 0 or returned > 128 or returned < 0:
            faults.append(f"status {returned}, not that of a failure")
        if FAILED_ON_PURPOSE not in stderr:
            faults.append(f"no '{FAILED_ON_PURPOSE}' on standard error: it failed otherwise")
    if case.ends:
        said = [line for line in stdout + stderr if line.startswith(interrupted)]
        if said:
            faults.append(f"it printed '{said[0]}', though it was sent no signal")
    verdict = re.compile(r"^[\w.-]+\.sh: .*(" + "|".join(VERDICTS[case.ends]) + ")")
    verdicts = [line for line in stdout + stderr if verdict.search(line)]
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
    if case.tool:
        faults += check_tool(record)
    # What a case leaves stays, so that whoever reads its faults can see it.
    faults += changes(before, snapshot(tmpdir, own))
    # Only now may the script's id, and its session's, go to another.
    process.wait()
    if logs:
        with open(os.path.join(logs, name + ".log"), "w", encoding="utf-8") as file:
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
    presets, why = package_presets(source)
    if why:
        print(f"interrupt_test.py: {why}", file=sys.stderr)
        return 2
    chosen = [with_presets(known[name], presets) for name in arguments.cases] or \
        [with_presets(case, presets) for case in CASES]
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
                print(f"FAIL {case.name} ({seconds:.0f} s): {faults[0]}{more}", flush=True)
            else:
                passed += 1
                print(f"ok   {case.name} ({seconds:.0f} s)", flush=True)
    finally:
        # Nothing is removed through a mount that a case left in it.
        inside = [point for point in map(mount_point, mounted())
                  if point == work or point.startswith(work + os.sep)]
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
