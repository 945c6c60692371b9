#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that a WebAssembly module imports nothing but functions of WASI
(the wasi_snapshot_preview1 module), and only those that writing the
listing and exiting need, and names the functions it imports.  node reads
the module's imports (wasm-imports.mjs, beside this file); the check first
judges a table of small modules made here, so that a policy or a reading
that lets everything through fails too.

    wasm_imports_test.py NODE MODULE
"""

import json
import os
import subprocess
import sys
import tempfile

WASI = "wasi_snapshot_preview1"
# What wasi-libc's start-up, stdio and exit may ask of the runtime.
ALLOWED = {"fd_write", "fd_seek", "fd_fdstat_get", "fd_close", "proc_exit"}
NEEDED = {"fd_write", "proc_exit"}
LISTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wasm-imports.mjs")


def imports(node, path):
    """What the module imports, as node reads it: (module, name, kind)."""
    result = subprocess.run([node, LISTER, path], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ValueError(f"node cannot read the module's imports: {result.stderr.strip()}")
    return [(i["module"], i["name"], i["kind"])
            for i in map(json.loads, result.stdout.splitlines())]


def faults(found):
    """What the policy finds wrong with a module's imports."""
    wrong = [f"{module}.{name}: a {kind}, not a function of WASI" for module, name, kind in found
             if module != WASI or kind != "function"]
    functions = {name for module, name, kind in found if module == WASI and kind == "function"}
    if functions - ALLOWED:
        wrong.append(f"imports more of WASI than the listing needs: {sorted(functions - ALLOWED)}")
    if NEEDED - functions:
        wrong.append(f"does not import {sorted(NEEDED - functions)}: is it a command module?")
    return wrong


def leb(value):
    out = bytearray()
    while True:
        byte, value = value & 0x7F, value >> 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def text(value):
    return leb(len(value.encode())) + value.encode()


def section(number, *entries):
    body = leb(len(entries)) + b"".join(entries)
    return bytes([number]) + leb(len(body)) + body


# How each kind of import describes itself: a function of type 0 (a
# function of no arguments and no result), a table of function references,
# a memory of one page, an immutable i32 global.
DESCRIPTIONS = {"function": b"\x00\x00", "table": b"\x01\x70\x00\x01",
                "memory": b"\x02\x00\x01", "global": b"\x03\x7f\x00"}


def module(*wanted):
    """A WebAssembly module that imports what is given, and does nothing."""
    types = section(1, b"\x60\x00\x00")
    entries = [text(m) + text(n) + DESCRIPTIONS[kind] for m, n, kind in wanted]
    return b"\0asm\1\0\0\0" + types + section(2, *entries)


def function(name, of=WASI):
    return (of, name, "function")


# (what the case is, the module's bytes, whether the policy must pass it)
CASES = [
    ("the two functions needed", module(function("fd_write"), function("proc_exit")), True),
    ("every function allowed", module(*map(function, sorted(ALLOWED))), True),
    ("a WASI function that writing needs not",
     module(function("fd_write"), function("proc_exit"), function("path_open")), False),
    ("a function from the host's own module",
     module(function("fd_write"), function("proc_exit"), function("abort", of="env")), False),
    ("the name of an older WASI",
     module(function("fd_write", of="wasi_unstable"), function("proc_exit")), False),
    ("a memory from outside",
     module(function("fd_write"), function("proc_exit"), ("env", "memory", "memory")), False),
    ("a table from outside",
     module(function("fd_write"), function("proc_exit"), ("env", "table", "table")), False),
    ("a global under WASI's name",
     module(function("fd_write"), function("proc_exit"), (WASI, "fd_close", "global")), False),
    ("no proc_exit, as a reactor module has", module(function("fd_write")), False),
    ("no imports at all", module(), False),
    ("not a WebAssembly module", b"\0asm\2\0\0\0", False),
]


def judge(node, path):
    """What the module imports and what the policy finds wrong with it."""
    try:
        found = imports(node, path)
    except ValueError as error:
        return [], [str(error)]
    return found, faults(found)


def main():
    node, target = sys.argv[1:3]
    misjudged = []
    with tempfile.TemporaryDirectory() as folder:
        for number, (what, data, passes) in enumerate(CASES):
            path = os.path.join(folder, f"case-{number}.wasm")
            with open(path, "wb") as file:
                file.write(data)
            wrong = judge(node, path)[1]
            if bool(wrong) == passes:
                misjudged.append(f"{what}: " + ("; ".join(wrong) if wrong else "passed"))
    for case in misjudged:
        print(f"wasm_imports_test.py: misjudges a module with {case}", file=sys.stderr)

    found, wrong = judge(node, target)
    if found:
        print("imports: " + ", ".join(f"{m}.{n} ({kind})" for m, n, kind in found))
    for fault in wrong:
        print(f"{target}: {fault}", file=sys.stderr)
    return 1 if misjudged or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
