#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks interrupt_test.py's own machinery, in seconds and without root,
on a script made here that leaves things behind on purpose.  This process
ignores the signals that the driver sends, as a background job ignores
SIGINT, and the script must still meet them at their default.  What the
script leaves must be reported, and left as it is for whoever reads the
report: a process of its session with its mark, one that has left both
but works in its TMPDIR, an entry in /tmp, /var/tmp and /dev/shm each,
and a file in its TMPDIR; a gpg-agent in a session of its own, without
the mark, working elsewhere, is not the case's, and is neither reported
nor stopped.  A reader that goes away must end the script by SIGPIPE.

    interrupt_driver_test.py
"""

import os
import shutil
import signal
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupt_test  # noqa: E402

# With "leave", what it leaves holds none of its output open, and it
# records in $RECORD what it leaves, a line each: "own PID" for a process
# of its own, "worker PID" for one that has left its session and its mark
# and works in its TMPDIR, "agent PID" for one that has left them and works
# elsewhere, and "path PATH" for what it made in /tmp, /var/tmp and
# /dev/shm.  Each process runs $SLEEPER, a copy of sleep made here.
FAKE = r"""#!/bin/bash
set -u
trap 'echo "fake.sh: interrupted by SIGINT; undoing what it made" >&2; exit 130' INT
trap 'echo "fake.sh: interrupted by SIGPIPE; undoing what it made" >&2; exit 141' PIPE
if [ "${1-}" = leave ]; then
	"$SLEEPER" 600 </dev/null >/dev/null 2>&1 &
	echo "own $!" >>"$RECORD"
	(cd "$TMPDIR" && exec setsid env -u INTERRUPT_TEST_CASE -u TMPDIR "$SLEEPER" 600) \
	    </dev/null >/dev/null 2>&1 &
	echo "worker $!" >>"$RECORD"
	(cd / && exec setsid env -u INTERRUPT_TEST_CASE -u TMPDIR "$AGENT" 600) \
	    </dev/null >/dev/null 2>&1 &
	echo "agent $!" >>"$RECORD"
	for top in /tmp /var/tmp /dev/shm; do
		echo "path $(mktemp -d "$top/fake.sh.XXXXXXXXXX")" >>"$RECORD"
	done
	: >"$TMPDIR/left"
fi
echo "fake.sh: ready"
while :; do
	echo "fake.sh: still here"
	sleep 0.1
done
"""

Case = interrupt_test.Case
CASES = [
    Case("interrupted", ["tools/fake.sh", "leave"], ["fake.sh: ready"], "INT",
         interrupt_test.PID, reach=30, end=30),
    Case("reader-gone", ["tools/fake.sh"], ["fake.sh: ready"], "PIPE", interrupt_test.READER,
         reach=30, end=30),
]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except FileNotFoundError:
        return False


def stop(pid, program):
    """SIGKILL to process PID, where it runs PROGRAM, a copy made here: the
    process file descriptor holds the process that had the number when it
    was opened, so that no other process can be hit."""
    try:
        descriptor = os.pidfd_open(int(pid))
    except ProcessLookupError:
        return
    try:
        if os.readlink(f"/proc/{pid}/exe") == program:
            signal.pidfd_send_signal(descriptor, signal.SIGKILL)
    except (ProcessLookupError, FileNotFoundError):
        pass
    finally:
        os.close(descriptor)


def main():
    for name in interrupt_test.SENT:
        signal.signal(getattr(signal, "SIG" + name), signal.SIG_IGN)
    wrong = []
    with tempfile.TemporaryDirectory() as top:
        source = os.path.join(top, "source")
        work = os.path.join(top, "work")
        record = os.path.join(top, "record")
        os.makedirs(os.path.join(source, "tools"))
        os.mkdir(work)
        fake = os.path.join(source, "tools", "fake.sh")
        with open(fake, "w", encoding="utf-8") as file:
            file.write(FAKE)
        os.chmod(fake, 0o755)
        # The case's processes and someone's gpg-agent, as the process list
        # shows them.
        sleeper = os.path.join(top, "sleeper")
        agent = os.path.join(top, "gpg-agent")
        for program in sleeper, agent:
            shutil.copy(shutil.which("sleep"), program)
        os.environ.update(RECORD=record, SLEEPER=sleeper, AGENT=agent)

        left = []
        try:
            for case in CASES:
                faults = interrupt_test.run_case(case, source, work, None)
                # Whatever else is at work on the machine may be reported
                # as left too; only the faults of the verdict fail here.
                wrong += [f"{case.name}: {fault}" for fault in faults
                          if fault.startswith(("status", "no '", "it "))]
                if case.name != "interrupted":
                    continue
                with open(record, encoding="utf-8") as file:
                    left = [line.rstrip("\n").split(" ", 1) for line in file]
                processes = {kind: pid for kind, pid in left if kind != "path"}
                paths = [path for kind, path in left if kind == "path"]
                expected = [f"left process {processes[kind]}: " for kind in ("own", "worker")]
                expected += [f"process {processes['own']}: {sleeper} 600, still running"]
                expected += [f"left {os.path.basename(path)} in {os.path.dirname(path)}"
                             for path in paths]
                expected += ["left left in TMPDIR"]
                for what in expected:
                    if not any(fault.startswith(what) for fault in faults):
                        wrong.append(f"{case.name}: no fault '{what}...' among: {faults}")
                blamed = [fault for fault in faults if f"process {processes['agent']}:" in fault]
                if blamed:
                    wrong.append(f"{case.name}: the gpg-agent of another session is blamed: "
                                 f"{blamed[0]}")
                # The driver stops and removes nothing, the case's or not.
                for kind, pid in processes.items():
                    if not alive(pid):
                        wrong.append(f"{case.name}: the {kind} process {pid} was stopped")
                for path in paths + [os.path.join(work, case.name, "tmp", "left")]:
                    if not os.path.lexists(path):
                        wrong.append(f"{case.name}: {path} was removed")
        finally:
            # What the fake left is this test's to remove, by the names
            # that it recorded.
            for kind, value in left:
                if kind == "path":
                    if os.path.isdir(value) and not os.path.islink(value):
                        os.rmdir(value)
                else:
                    stop(value, agent if kind == "agent" else sleeper)
    for fault in wrong:
        print(f"interrupt_driver_test.py: {fault}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
