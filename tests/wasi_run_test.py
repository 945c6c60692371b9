#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that tests/wasi-run.mjs passes on a module's own exit status and
nothing else: where it cannot run the module to its exit (none given, a
file missing, bytes that are no module, a module that does not
instantiate, traps or has no _start) it must exit with status 2 and say
why, and a module's status, the real module's 1 among them, must come
through as it is, with the module's output and nothing on standard error.

    wasi_run_test.py --node NODE --module MODULE --golden FILE
"""

import argparse
import os
import subprocess
import sys
import tempfile

# The same small module encoder as the import test's, which judges such
# modules too.
from wasm_imports_test import leb, section, text

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wasi-run.mjs")
FAILED = 2


def command(body, start="_start", importing="proc_exit"):
    """A module that imports one function of WASI, of an i32 argument,
    exports a memory, as node's WASI demands, and a function START of no
    arguments whose code is BODY."""
    types = section(1, b"\x60\x01\x7f\x00", b"\x60\x00\x00")
    imports = section(2, text("wasi_snapshot_preview1") + text(importing) + b"\x00\x00")
    functions = section(3, b"\x01")
    memory = section(5, b"\x00\x01")
    exports = section(7, text("memory") + b"\x02\x00", text(start) + b"\x00\x01")
    code = b"\x00" + body + b"\x0b"
    return (b"\0asm\1\0\0\0" + types + imports + functions + memory + exports
            + section(10, leb(len(code)) + code))


def exiting(status):
    """The code of a call of proc_exit with STATUS, below 64."""
    return b"\x41" + bytes([status]) + b"\x10\x00"


REAL = object()
ABSENT = object()

# (what the case is, the module's bytes, or ABSENT for a file that is not
# there, or None for no module at all, the status wanted, and what
# standard error must hold; an empty text for nothing at all)
CASES = [
    ("no module", None, FAILED, "wasi-run.mjs: no module given"),
    ("a file that is not there", ABSENT, FAILED, "wasi-run.mjs: cannot read"),
    ("bytes that are no module", b"not a module\n", FAILED, "is not a module that instantiates"),
    ("a function that WASI does not have", command(exiting(1), importing="no_such_call"),
     FAILED, "is not a module that instantiates"),
    ("no _start", command(exiting(1), start="main"), FAILED, "did not run to its exit"),
    ("a trap", command(b"\x00"), FAILED, "did not run to its exit"),
    ("proc_exit(0)", command(exiting(0)), 0, ""),
    ("proc_exit(3)", command(exiting(3)), 3, ""),
    ("a _start that returns", command(b""), 0, ""),
    ("the program's module", REAL, 1, ""),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--node", required=True)
    parser.add_argument("--module", required=True, help="the program's module")
    parser.add_argument("--golden", required=True, help="the listing that it prints")
    options = parser.parse_args()
    with open(options.golden, "rb") as file:
        golden = file.read()
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        for number, (what, data, status, said) in enumerate(CASES):
            path = os.path.join(folder, f"case-{number}.wasm")
            if data is REAL:
                path = options.module
            elif data is not None and data is not ABSENT:
                with open(path, "wb") as file:
                    file.write(data)
            arguments = [] if data is None else [path]
            run = subprocess.run([options.node, "--no-warnings", RUNNER] + arguments,
                                 stdin=subprocess.DEVNULL, capture_output=True, check=False)
            stderr = run.stderr.decode("utf-8", "replace").strip()
            if run.returncode != status:
                faults.append(f"{what}: status {run.returncode}, not {status}: {stderr}")
            elif said and said not in stderr:
                faults.append(f"{what}: standard error does not say '{said}': {stderr}")
            elif not said and stderr:
                faults.append(f"{what}: standard error holds {stderr}")
            elif data is REAL and run.stdout != golden:
                faults.append(f"{what}: it does not print {options.golden}")
            elif data is not REAL and run.stdout:
                faults.append(f"{what}: it printed {run.stdout[:80]!r}")
    for fault in faults:
        print(f"wasi_run_test.py: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
