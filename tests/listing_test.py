#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Runs the listing program in one named situation and checks what it leaves:
the exact listing on standard output (as much of it as can arrive), nothing
on standard error, and exit status 1.

    listing_test.py --golden FILE [--crlf] [--name NAME] CASE -- PROGRAM [ARG...]

PROGRAM and its arguments are the whole command that starts the program, an
emulator included.  With --crlf the listing's one line end is expected as
carriage return and line feed, as a Windows text stream writes it.  A
failing run keeps the whole of what the program wrote in files under
listing-failures/ named after NAME (the case's own by default), which tells
apart the runs of one case that share a folder.
"""

import argparse
import os
import re
import resource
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


# The size of the terminal that the console cases run the program on.
CONSOLE_COLUMNS = 80
CONSOLE_ROWS = 50


def start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
          env=None, close=(), file_limit=None):
    """Starts the program with SIGPIPE and SIGXFSZ at their default actions,
    as a shell leaves them, with the descriptors in close shut and, where
    file_limit is given, the size of the files it writes limited to that
    many bytes."""
    def prepare():
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        for fd in close:
            os.close(fd)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    return subprocess.Popen(command, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, env=env,
                            preexec_fn=prepare)


def finish(process, stdout=None, stdin_data=None):
    try:
        received, errors = process.communicate(stdin_data, timeout=TIMEOUT)
        status = process.returncode
    except subprocess.TimeoutExpired:
        # What it wrote before it was stopped may say why it hung.  A
        # process that it started may still hold the pipes open, so what
        # has arrived a little after the kill is what there is.
        process.kill()
        try:
            received, errors = process.communicate(timeout=10)
        except subprocess.TimeoutExpired as stopped:
            received, errors = stopped.output or b"", stopped.stderr or b""
            process.wait()
        status = f"still running after {TIMEOUT} s"
    return status, stdout if stdout is not None else received, errors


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


def to_file(command, file_limit=None):
    with tempfile.TemporaryFile() as out:
        status, _, errors = run(command, stdout=out, file_limit=file_limit)
        out.seek(0)
        return status, out.read(), errors


def file_limited(limit):
    return lambda command: to_file(command, file_limit=limit)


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


def in_console(command):
    """Runs the program on a terminal of its own, a tmux pane, with standard
    error to a file, and returns (status, screen, stderr): the screen as the
    rows of text a person sees on it."""
    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "tmux.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write("set -g status off\n")
        errors = os.path.join(folder, "stderr")
        # The server's socket lies in the case's own folder, named relative
        # to it, since a socket's path may be no longer than 107 bytes and a
        # long TMPDIR would pass that.
        tmux = ["tmux", "-S", "socket", "-f", config]
        # Once the program has ended, the pane's shell puts its status in
        # the pane's title.  tmux reads a terminal's output in order, so
        # when the title shows, all that the program wrote is on the screen.
        # The shell then waits, since tmux may drop what a pane's last
        # process wrote just before it ended, until the case lets go of the
        # pipe that it holds open: when the case ends, however it ends, the
        # shell reads the pipe's end and exits, and the server with it.
        hold = os.path.join(folder, "hold")
        os.mkfifo(hold)
        holder = os.open(hold, os.O_RDWR)
        shell = ('hold=$1; shift; "$@" 2>"$0"; '
                 'printf "\\033]2;status %d\\033\\\\" "$?"; exec cat "$hold"')
        try:
            subprocess.run(tmux + ["new-session", "-d",
                                   "-x", str(CONSOLE_COLUMNS), "-y", str(CONSOLE_ROWS),
                                   "sh", "-c", shell, errors, hold] + command,
                           check=True, cwd=folder)
            deadline = time.monotonic() + TIMEOUT
            while True:
                title = subprocess.run(
                    tmux + ["display-message", "-p", "#{pane_title}"],
                    check=True, stdout=subprocess.PIPE, text=True, cwd=folder).stdout
                ended = re.fullmatch(r"status (\d+)\n", title)
                if ended or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            screen = subprocess.run(tmux + ["capture-pane", "-p"], check=True,
                                    stdout=subprocess.PIPE, cwd=folder).stdout
        finally:
            os.close(holder)
            subprocess.run(tmux + ["kill-server"], check=False, cwd=folder,
                           stderr=subprocess.DEVNULL)
        with open(errors, "rb") as file:
            errors = file.read()
    rows = screen.rstrip(b"\n").split(b"\n")
    if not ended:
        return "still running", rows, errors
    # The shell gives a program that a signal ended 128 and that signal.
    status = int(ended.group(1))
    return -(status - 128) if status > 128 else status, rows, errors


def as_seen(listing):
    """The rows that the listing leaves on the console: each line cut into
    rows as wide as the terminal, without the blanks that end a row."""
    rows = []
    for line in listing.splitlines():
        for at in range(0, max(len(line), 1), CONSOLE_COLUMNS):
            rows.append(line[at:at + CONSOLE_COLUMNS].rstrip(b" "))
    return rows


def whole(listing):
    return listing


def first_bytes(count):
    return lambda listing: listing[:count]


def nothing_to_compare(_):
    return None


# Each case runs the program and returns (status, output, stderr), says what
# the output should be, made from the listing, and whether it loses output on
# purpose.  Those that do also need a plain run to pass beside them: a
# program that cannot start at all may end just as quietly.
CASES = {
    "pipe": (to_pipe, whole, False),
    "arguments": (with_arguments, whole, False),
    "empty-environment": (empty_environment, whole, False),
    "lookalike-environment": (lookalike_environment, whole, False),
    "stdin-closed": (stdin_closed, whole, False),
    "stdin-data": (stdin_data, whole, False),
    "stdin-endless": (stdin_endless, whole, False),
    "file": (to_file, whole, False),
    "slow-reader": (slow_reader, whole, False),
    "console": (in_console, as_seen, False),
    "stdout-closed": (stdout_closed, nothing_to_compare, True),
    "stdout-full": (stdout_full, nothing_to_compare, True),
    "reader-gone": (reader_gone, nothing_to_compare, True),
    "file-limit-0": (file_limited(0), first_bytes(0), True),
    "file-limit-100": (file_limited(100), first_bytes(100), True),
    "file-limit-512": (file_limited(512), first_bytes(512), True),
}


def difference(expected, received):
    """Says where two byte strings, or two lists of screen rows, first part,
    with some context."""
    at = next((i for i, (a, b) in enumerate(zip(expected, received)) if a != b),
              min(len(expected), len(received)))
    unit, span = ("row", 2) if isinstance(expected, list) else ("byte", 20)
    start_at = max(0, at - span)
    return (f"first difference at {unit} {at} of {len(expected)} expected, "
            f"{len(received)} received:\n"
            f"  expected ...{expected[start_at:at + span]!r}\n"
            f"  received ...{received[start_at:at + span]!r}")


def shown(data, limit=120):
    """What a program wrote, cut short where it is long."""
    if len(data) <= limit:
        return repr(data)
    return f"{data[:limit]!r}... ({len(data)} bytes)"


def kept(name, *kinds):
    """Writes the whole of each (kind, data) pair to a file named after the
    case and the kind, in the folder the test runs in, and returns their
    paths."""
    folder = os.path.abspath("listing-failures")
    os.makedirs(folder, exist_ok=True)
    stem = re.sub(r"[^A-Za-z0-9.-]+", "-", name).strip("-")
    paths = []
    for kind, data in kinds:
        path = os.path.join(folder, f"{stem}.{kind}")
        with open(path, "wb") as file:
            file.write(b"\n".join(data) if isinstance(data, list) else data)
        paths.append(path)
    return paths


def check(name, outcome, expected, files=None):
    """Returns the faults in one run's outcome, or an empty list.  Where the
    output differs, the fault says where it first does, and the whole of
    both goes to files that it names; where there is standard error, the
    fault shows its start, and the whole of it goes to a file that it names
    too.  The files are named after files, or where that is not given after
    name."""
    files = files or name
    status, received, errors = outcome
    faults = []
    if isinstance(status, str):
        faults.append(f"{name}: {status}, expected exit status 1")
    elif status < 0:
        faults.append(f"{name}: killed by {signal.Signals(-status).name}, "
                      "expected exit status 1")
    elif status != 1:
        faults.append(f"{name}: exit status {status}, expected 1")
    if errors:
        errors_path, = kept(files, ("stderr", errors))
        faults.append(f"{name}: standard error not empty: {shown(errors)}"
                      f"; the whole of it: {errors_path}")
    if expected is not None and received != expected:
        expected_path, received_path = kept(files, ("expected", expected),
                                            ("received", received))
        faults.append(f"{name}: standard output differs from the listing; "
                      + difference(expected, received)
                      + f"\n  the whole of each: {expected_path} {received_path}")
    return faults


def read_listing(golden, crlf):
    """The golden listing, with its one line end as a Windows text stream
    writes it where crlf is set."""
    with open(golden, "rb") as file:
        listing = file.read()
    return listing.replace(b"\n", b"\r\n") if crlf else listing


def golden_faults(what, command, golden, crlf=False, files=None):
    """The faults of one run of a command on a pipe, with nothing to read:
    it must print the golden listing, with the line end that crlf says,
    write nothing to standard error and exit with status 1."""
    return check(what, to_pipe(command), read_listing(golden, crlf), files=files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--golden", required=True)
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--name")
    parser.add_argument("case", choices=CASES)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no program command given")

    run_case, expect, loses_output = CASES[options.case]
    name = options.name or options.case
    faults = []
    if loses_output:
        faults = golden_faults("plain run beside it", command, options.golden,
                               options.crlf, files=f"{name}.plain-run")
    if not faults:
        listing = read_listing(options.golden, options.crlf)
        faults = check(options.case, run_case(command), expect(listing), files=name)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{options.case}: {len(faults)} fault{'s' if len(faults) > 1 else ''}",
              file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
