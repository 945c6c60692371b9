#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that the runner of the WASI download, src/sequence-listing.mjs,
passes on a module's own exit status and nothing else: where it cannot run
the module to its exit (--module without a module, a file missing, a FIFO,
a directory or a device where the module should be, bytes that are no
module, a module that does not instantiate, traps or has no _start) it must
exit with status 2 and say why, and so where a module exits with a status
above 255, which no process status can carry.  A module's status, the real
module's 1 among them, must come through as it is, whether the module
exits in _start or in its start function, with the module's output and
nothing on standard error: no warning of node's that its WASI
is experimental, while node's other warnings still show as node shows
them, or not at all under --no-warnings.  Without --module it must run the
module beside itself, as it does in the download, with the arguments given.

    wasi_run_test.py --node NODE --runner RUNNER --module MODULE --golden FILE
"""

import argparse
import os
import shutil
import sys
import tempfile

import listing_test
# The same small module encoder as the import test's, which judges such
# modules too.
from wasm_imports_test import leb, section, text

FAILED = 2


def command(body, start="_start", importing="proc_exit", starting=False):
    """A module that imports one function of WASI, of an i32 argument,
    exports a memory, as node's WASI demands, and a function START of no
    arguments whose code is BODY; where STARTING, the module's start
    section names that function too, so that it runs as the module
    instantiates."""
    types = section(1, b"\x60\x01\x7f\x00", b"\x60\x00\x00")
    imports = section(2, text("wasi_snapshot_preview1") + text(importing) + b"\x00\x00")
    functions = section(3, b"\x01")
    memory = section(5, b"\x00\x01")
    exports = section(7, text("memory") + b"\x02\x00", text(start) + b"\x00\x01")
    # The start section holds the index of one function, not a vector.
    start_section = b"\x08\x01\x01" if starting else b""
    code = b"\x00" + body + b"\x0b"
    return (b"\0asm\1\0\0\0" + types + imports + functions + memory + exports
            + start_section + section(10, leb(len(code)) + code))


def signed_leb(value):
    """VALUE in the signed LEB128 of i32.const."""
    out = bytearray()
    while True:
        byte, value = value & 0x7F, value >> 7
        if (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40):
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


def exiting(status):
    """The code of a call of proc_exit with STATUS, an unsigned 32-bit
    number, which i32.const writes as the signed number of the same bits."""
    bits = status - (1 << 32) if status >= 1 << 31 else status
    return b"\x41" + signed_leb(bits) + b"\x10\x00"


ABSENT = object()
FIFO = object()
DIRECTORY = object()
DEVICE = object()

# (what the case is, the module's bytes, or ABSENT for a file that is not
# there, FIFO, DIRECTORY or DEVICE for a path that is one of those, or None
# for no module at all, the status wanted, and what standard error must
# hold; an empty text for nothing at all).  None of them prints anything.
# No process writes to the FIFO, so a runner that reads it waits for ever,
# which the time limit of listing_test.run ends as a status of its own.
CASES = [
    ("--module alone", None, FAILED, "sequence-listing.mjs: --module names no module"),
    ("a file that is not there", ABSENT, FAILED, "sequence-listing.mjs: cannot read"),
    ("a FIFO", FIFO, FAILED, "is a FIFO, not a regular file"),
    ("a directory", DIRECTORY, FAILED, "is a directory, not a regular file"),
    ("a character device", DEVICE, FAILED, "is a character device, not a regular file"),
    ("bytes that are no module", b"not a module\n", FAILED, "is not a module that instantiates"),
    ("a function that WASI does not have", command(exiting(1), importing="no_such_call"),
     FAILED, "is not a module that instantiates"),
    ("no _start", command(exiting(1), start="main"), FAILED, "did not run to its exit"),
    ("a trap", command(b"\x00"), FAILED, "did not run to its exit"),
    ("proc_exit(0)", command(exiting(0)), 0, ""),
    ("proc_exit(3)", command(exiting(3)), 3, ""),
    ("a _start that returns", command(b""), 0, ""),
    ("proc_exit(255)", command(exiting(255)), 255, ""),
    *((f"proc_exit({status})", command(exiting(status)), FAILED,
       f"exited with status {status}, which no process status can carry")
      for status in (256, 300, 65536, 2**32 - 1)),
    # The function is exported as main, not _start, so that a runner that
    # goes on to run _start after the start function's exit fails.
    *((f"proc_exit({status}) in the start function",
       command(exiting(status), start="main", starting=True), status, "")
      for status in (0, 7)),
    ("proc_exit(256) in the start function", command(exiting(256), start="main", starting=True),
     FAILED, "exited with status 256, which no process status can carry"),
]

# Loaded into node before the runner, this raises warnings of node's kind
# once the runner has set its listener, before it instantiates the module.
WARNER = """
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (...words) => {
  process.emitWarning("a warning of the test's own", "TestWarning");
  process.emitWarning("Another feature is experimental", "ExperimentalWarning");
  await new Promise((resolve) => setImmediate(resolve));
  return instantiate(...words);
};
"""

# (what the case is, node's options, what standard error must hold, what
# it must not)
WARNINGS = [
    ("node's other warnings", [], ["TestWarning: a warning of the test's own",
                                   "ExperimentalWarning: Another feature is experimental"],
     ["WASI"]),
    ("node's other warnings under --no-warnings", ["--no-warnings"], [], ["Warning"]),
]


def run(node, runner, words, options=()):
    """Runs the runner under node, and returns (status, output, stderr)."""
    return listing_test.run([node, *options, runner, *words])


def outcome_faults(what, ran, status, said):
    """What is wrong with a run that should have exited with status, said
    said on standard error (nothing, where it is empty) and printed
    nothing."""
    ended, printed, errors = ran
    stderr = errors.decode("utf-8", "replace").strip()
    if ended != status:
        return [f"{what}: status {ended}, not {status}: {stderr}"]
    if said and said not in stderr:
        return [f"{what}: standard error does not say '{said}': {stderr}"]
    if not said and stderr:
        return [f"{what}: standard error holds {stderr}"]
    if printed:
        return [f"{what}: it printed {printed[:80]!r}, not nothing"]
    return []


def listing_faults(options, folder):
    """The program's module, named with --module, and the runner with the
    module beside it, as the download holds them, run without --module,
    with arguments and without: each must print the listing."""
    beside = os.path.join(folder, "download")
    os.mkdir(beside)
    runner = os.path.join(beside, os.path.basename(options.runner))
    shutil.copy(options.runner, runner)
    faults = outcome_faults("no module beside the runner", run(options.node, runner, []),
                            FAILED, "sequence-listing.mjs: cannot read")
    shutil.copy(options.module, os.path.join(beside, "sequence-listing.wasm"))
    runs = [("the program's module", options.runner, ["--module", options.module])]
    runs += [(f"the module beside the runner, given {words}", runner, words)
             for words in ([], ["--help", "an argument"])]
    for what, path, words in runs:
        faults += listing_test.golden_faults(what, [options.node, path, *words], options.golden)
    return faults


def warning_faults(options, folder):
    faults = []
    warner = os.path.join(folder, "warner.cjs")
    with open(warner, "w", encoding="utf-8") as file:
        file.write(WARNER)
    listing = listing_test.read_listing(options.golden, False)
    for what, node_options, present, absent in WARNINGS:
        status, printed, errors = run(options.node, options.runner, ["--module", options.module],
                                      ["--require", warner, *node_options])
        stderr = errors.decode("utf-8", "replace")
        # Standard error holds node's warnings here, which the lines below
        # judge.
        faults += listing_test.check(what, (status, printed, b""), listing)
        faults += [f"{what}: standard error does not hold '{text}': {stderr}"
                   for text in present if text not in stderr]
        faults += [f"{what}: standard error holds '{text}': {stderr}"
                   for text in absent if text in stderr]
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--node", required=True)
    parser.add_argument("--runner", required=True, help="src/sequence-listing.mjs")
    parser.add_argument("--module", required=True, help="the program's module")
    parser.add_argument("--golden", required=True, help="the listing that it prints")
    options = parser.parse_args()
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        for number, (what, data, status, said) in enumerate(CASES):
            path = os.path.join(folder, f"case-{number}.wasm")
            if data is FIFO:
                os.mkfifo(path)
            elif data is DIRECTORY:
                os.mkdir(path)
            elif data is DEVICE:
                path = os.devnull
            elif data is not None and data is not ABSENT:
                with open(path, "wb") as file:
                    file.write(data)
            words = ["--module"] if data is None else ["--module", path]
            ran = run(options.node, options.runner, words)
            faults += outcome_faults(what, ran, status, said)
        faults += listing_faults(options, folder)
        faults += warning_faults(options, folder)
    for fault in faults:
        print(f"wasi_run_test.py: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
