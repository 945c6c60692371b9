#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that a WebAssembly module imports nothing but functions of WASI
(the wasi_snapshot_preview1 module), and only those that writing the
listing and exiting need, and names the functions it imports.

    wasm_imports_test.py MODULE
"""

import sys

# What wasi-libc's start-up, stdio and exit may ask of the runtime.
ALLOWED = {"fd_write", "fd_seek", "fd_fdstat_get", "fd_close", "proc_exit"}
NEEDED = {"fd_write", "proc_exit"}
IMPORT_SECTION = 2
KINDS = {0: "function", 1: "table", 2: "memory", 3: "global", 4: "tag"}


def unsigned(data, at):
    """Reads an unsigned LEB128 number; returns it and where it ends."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def name(data, at):
    length, at = unsigned(data, at)
    return data[at:at + length].decode(), at + length


def skip_import(data, at, kind):
    """Skips an import's description, whose form its kind gives."""
    if kind == 0:
        return unsigned(data, at)[1]
    if kind == 1:
        at += 1
        kind = 2
    if kind == 2:
        flags, at = unsigned(data, at)
        at = unsigned(data, at)[1]
        return unsigned(data, at)[1] if flags & 1 else at
    if kind == 3:
        return at + 2
    return unsigned(data, at + 1)[1]


def imports(data):
    if data[:8] != b"\0asm\1\0\0\0":
        raise ValueError("not a WebAssembly module, version 1")
    at = 8
    found = []
    while at < len(data):
        section = data[at]
        size, at = unsigned(data, at + 1)
        end = at + size
        if section == IMPORT_SECTION:
            count, at = unsigned(data, at)
            for _ in range(count):
                module, at = name(data, at)
                field, at = name(data, at)
                kind = data[at]
                at = skip_import(data, at + 1, kind)
                found.append((module, field, KINDS.get(kind, str(kind))))
        at = end
    return found


def main():
    with open(sys.argv[1], "rb") as file:
        found = imports(file.read())
    print("imports: " + ", ".join(f"{module}.{field} ({kind})" for module, field, kind in found))
    faults = [f"{module}.{field}: a {kind} from outside WASI" for module, field, kind in found
              if module != "wasi_snapshot_preview1" or kind != "function"]
    functions = {field for module, field, _ in found if module == "wasi_snapshot_preview1"}
    if functions - ALLOWED:
        faults.append(f"imports more of WASI than the listing needs: {sorted(functions - ALLOWED)}")
    if NEEDED - functions:
        faults.append(f"does not import {sorted(NEEDED - functions)}: is it a command module?")
    for fault in faults:
        print(f"{sys.argv[1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
