#!/usr/bin/env python3
"""Runs the listing program in one named situation and checks what it leaves:
the exact listing on standard output (where it can arrive), nothing on
standard error, and exit status 1.

    listing_test.py --golden FILE [--crlf] CASE -- PROGRAM [ARG...]

PROGRAM and its arguments are the whole command that starts the program, an
emulator included.  With --crlf the listing's one line end is expected as
carriage return and line feed, as a Windows text stream writes it.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120

# Arguments a careless program might act on: options, empty and non-UTF-8
# words, and printf conversions.
ARGUMENTS = [
    b"--help", b"-h", b"--version", b"-v", b"/?", b"-", b"--", b"",
    b"  ", b"%d%s%n", b"\xff\xfe\x80", "s\u00e9quence".encode(), b"-n5",
    b"200", b"x" * 4096,
]

# Names a careless program might read, and a locale that groups digits.
LOOKALIKE_ENVIRONMENT = {
    "SEQUENCE_SEED": "7", "SEQUENCE_LENGTH": "5", "SEQUENCE_MULTIPLIER": "1",
    "SEQUENCE_INCREMENT": "0", "SEQUENCE_MODULUS": "2", "SEQUENCE": "1 2 3",
    "SEED": "1", "LENGTH": "1", "COLUMNS": "10", "LANG": "de_DE.UTF-8",
    "LC_ALL": "de_DE.UTF-8", "LC_NUMERIC": "de_DE.UTF-8", "POSIXLY_CORRECT": "1",
}


def start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
          env=None, close=()):
    """Starts the program with SIGPIPE at its default action, as a shell
    leaves it, and with the descriptors in close shut."""
    def prepare():
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        for fd in close:
            os.close(fd)
    return subprocess.Popen(command, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, env=env,
                            preexec_fn=prepare)


def finish(process, stdout=None, stdin_data=None):
    received, errors = process.communicate(stdin_data, timeout=TIMEOUT)
    return process.returncode, stdout if stdout is not None else received, errors


def run(command, **kwargs):
    return finish(start(command, **kwargs))


def to_pipe(command):
    return run(command)


def with_arguments(command):
    return run(command + ARGUMENTS)


def empty_environment(command):
    return run(command, env={})


def lookalike_environment(command):
    return run(command, env={**os.environ, **LOOKALIKE_ENVIRONMENT})


def stdin_closed(command):
    return run(command, stdin=None, close=(0,))


def stdin_data(command):
    # More than a pipe holds, so a program that read it would be seen to.
    data = b"3 232 107\n--help\n" * 10000
    return finish(start(command, stdin=subprocess.PIPE), stdin_data=data)


def stdin_endless(command):
    with open("/dev/zero", "rb") as zero:
        return run(command, stdin=zero)


def to_file(command):
    with tempfile.TemporaryFile() as out:
        status, _, errors = run(command, stdout=out)
        out.seek(0)
        return status, out.read(), errors


def slow_reader(command):
    process = start(command)
    received = b""
    while True:
        time.sleep(0.005)
        chunk = process.stdout.read1(16)
        if not chunk:
            break
        received += chunk
    return finish(process, stdout=received)


def stdout_closed(command):
    return run(command, stdout=None, close=(1,))


def stdout_full(command):
    with open("/dev/full", "wb") as full:
        return run(command, stdout=full)


def reader_gone(command):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return run(command, stdout=writer)
    finally:
        os.close(writer)


# Each case runs the program and returns (status, stdout, stderr).  The cases
# whose output is lost on purpose also need a plain run to pass beside them:
# a program that cannot start at all may end just as quietly.
CASES = {
    "pipe": (to_pipe, True),
    "arguments": (with_arguments, True),
    "empty-environment": (empty_environment, True),
    "lookalike-environment": (lookalike_environment, True),
    "stdin-closed": (stdin_closed, True),
    "stdin-data": (stdin_data, True),
    "stdin-endless": (stdin_endless, True),
    "file": (to_file, True),
    "slow-reader": (slow_reader, True),
    "stdout-closed": (stdout_closed, False),
    "stdout-full": (stdout_full, False),
    "reader-gone": (reader_gone, False),
}


def difference(expected, received):
    """Says where two byte strings first part, with some context."""
    at = next((i for i, (a, b) in enumerate(zip(expected, received)) if a != b),
              min(len(expected), len(received)))
    start_at = max(0, at - 20)
    return (f"first difference at byte {at} of {len(expected)} expected, "
            f"{len(received)} received:\n"
            f"  expected ...{expected[start_at:at + 20]!r}\n"
            f"  received ...{received[start_at:at + 20]!r}")


def check(name, outcome, listing):
    """Returns the faults in one run's outcome, or an empty list."""
    status, received, errors = outcome
    faults = []
    if status < 0:
        faults.append(f"{name}: killed by {signal.Signals(-status).name}, "
                      "expected exit status 1")
    elif status != 1:
        faults.append(f"{name}: exit status {status}, expected 1")
    if errors:
        faults.append(f"{name}: standard error not empty: {errors!r}")
    if listing is not None and received != listing:
        faults.append(f"{name}: standard output differs from the listing\n"
                      f"  expected {listing!r}\n  received {received!r}\n"
                      + difference(listing, received))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--golden", required=True)
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("case", choices=CASES)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no program command given")

    with open(options.golden, "rb") as golden:
        listing = golden.read()
    if options.crlf:
        listing = listing.replace(b"\n", b"\r\n")

    run_case, output_arrives = CASES[options.case]
    faults = []
    if not output_arrives:
        faults = check("plain run beside it", to_pipe(command), listing)
    if not faults:
        faults = check(options.case, run_case(command),
                       listing if output_arrives else None)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
