#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks interrupt_test.py's own machinery, in seconds and without root,
on a script made here that leaves things behind on purpose.  This process
ignores the signals that the driver sends, as a background job ignores
SIGINT, and the script must still meet them at their default.  What the
script leaves must be reported; what is the case's undone (a process of
its session with its mark, a folder that the script named with its
process id, a file in its TMPDIR), and what is not left alone (a
gpg-agent in a session of its own, without the mark, and a folder named
for another process).  A reader that goes away must end the script by
SIGPIPE.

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
# records in $RECORD what it leaves: "own PID" for a
# process of its own, "agent PID" for one that has left its session and
# its marks, "folder PATH" for a folder named as lib.sh's temp_dir names
# it, "other PATH" for one named for another process.
FAKE = r"""#!/bin/bash
set -u
trap 'echo "fake.sh: interrupted by SIGINT; undoing what it made" >&2; exit 130' INT
trap 'echo "fake.sh: interrupted by SIGPIPE; undoing what it made" >&2; exit 141' PIPE
if [ "${1-}" = leave ]; then
	sleep 600 </dev/null >/dev/null 2>&1 &
	echo "own $!" >>"$RECORD"
	(cd / && exec setsid env -u INTERRUPT_TEST_CASE -u TMPDIR "$AGENT" 600) \
	    </dev/null >/dev/null 2>&1 &
	echo "agent $!" >>"$RECORD"
	echo "folder $(mktemp -d "/tmp/fake.sh.$$.XXXXXXXXXX")" >>"$RECORD"
	echo "other $(mktemp -d "/tmp/fake.sh.1$$.XXXXXXXXXX")" >>"$RECORD"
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
        # Someone's gpg-agent, as the process list shows it.
        agent = os.path.join(top, "gpg-agent")
        shutil.copy(shutil.which("sleep"), agent)
        os.environ.update(RECORD=record, AGENT=agent)

        left = {}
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
                    left = dict(line.rstrip("\n").split(" ", 1) for line in file)
                tmpdir = os.path.join(work, case.name, "tmp")
                for what in (f"process {left['own']} ", f"left process {left['own']} ",
                             f"left process {left['agent']} ",
                             f"left {os.path.basename(left['folder'])} in /tmp",
                             f"left {os.path.basename(left['other'])} in /tmp",
                             "left left in TMPDIR",
                             f"left alone process {left['agent']} ",
                             f"left alone {left['other']},"):
                    if not any(fault.startswith(what) for fault in faults):
                        wrong.append(f"{case.name}: no fault '{what}...' among: {faults}")
                if alive(left["own"]):
                    wrong.append(f"{case.name}: the case's own process {left['own']} is alive")
                if not alive(left["agent"]):
                    wrong.append(f"{case.name}: the gpg-agent of another session, "
                                 f"{left['agent']}, was stopped")
                for path, kept in ((left["folder"], False), (left["other"], True),
                                   (os.path.join(tmpdir, "left"), False)):
                    if os.path.lexists(path) != kept:
                        wrong.append(f"{case.name}: {path} was " +
                                     ("removed" if kept else "left"))
        finally:
            # What the driver rightly left alone is this test's to remove.
            # It is the one that runs the copy of sleep made here, held by a
            # process file descriptor, so that no other process can be hit.
            if "agent" in left:
                try:
                    descriptor = os.pidfd_open(int(left["agent"]))
                except ProcessLookupError:
                    descriptor = None
                if descriptor is not None:
                    try:
                        if os.readlink(f"/proc/{left['agent']}/exe") == agent:
                            signal.pidfd_send_signal(descriptor, signal.SIGKILL)
                    except (ProcessLookupError, FileNotFoundError):
                        pass
                    finally:
                        os.close(descriptor)
            for name in "folder", "other":
                if name in left and os.path.isdir(left[name]):
                    os.rmdir(left[name])
    for fault in wrong:
        print(f"interrupt_driver_test.py: {fault}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
