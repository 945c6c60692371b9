#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks how an ELF program is linked, from its headers and its bytes.

    elf_test.py static READELF PROGRAM
    elf_test.py no-glibc READELF PROGRAM
    elf_test.py glibc-minimum VERSION READELF PROGRAM

static: it asks for no program interpreter and needs no shared library, so
it runs on any Linux of its architecture, whatever C library that has.
no-glibc: no part of glibc is linked into it.  glibc-minimum: it needs no
shared library but glibc's, and no symbol version newer than VERSION, so it
runs on any glibc from VERSION on.
"""

import re
import subprocess
import sys

# glibc's start files mark a program with an ABI note naming the oldest
# kernel they support, and glibc's code names itself in its messages and in
# the GLIBC_TUNABLES variable that every static glibc program reads.
GLIBC_MARKS = [rb"glibc", rb"GLIBC"]

# A dynamically linked program built against glibc needs these, and no
# other library.
GLIBC_LIBRARIES = {"libc.so.6"}


def readelf(tool, program, *options):
    return subprocess.run([tool, "--wide", *options, program], check=True,
                          stdout=subprocess.PIPE, text=True).stdout


def static_faults(tool, program):
    headers = readelf(tool, program, "--program-headers", "--dynamic")
    return [f"not static: {line.strip()}" for line in headers.splitlines()
            if "Requesting program interpreter" in line or "(NEEDED)" in line]


def no_glibc_faults(tool, program):
    faults = []
    if ".note.ABI-tag" in readelf(tool, program, "--section-headers"):
        faults.append("has glibc's .note.ABI-tag section")
    with open(program, "rb") as file:
        image = file.read()
    for mark in GLIBC_MARKS:
        found = re.search(rb"[ -~]*" + mark + rb"[ -~]*", image)
        if found:
            faults.append(f"holds glibc's text {found.group().decode()!r}")
    return faults


def version(text):
    return tuple(int(part) for part in text.split("."))


def glibc_minimum_faults(minimum, tool, program):
    headers = readelf(tool, program, "--dynamic", "--version-info")
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", headers))
    faults = [f"needs {library}, which is not part of glibc"
              for library in sorted(needed - GLIBC_LIBRARIES)]
    if not needed:
        faults.append("needs no shared library: not linked against glibc")
    versions = set(re.findall(r"Name: GLIBC_([0-9.]+)", headers))
    newer = sorted((v for v in versions if version(v) > version(minimum)),
                   key=version)
    faults += [f"needs GLIBC_{v}, newer than the stated minimum {minimum}"
               for v in newer]
    return faults


def main():
    check, *arguments = sys.argv[1:]
    checks = {"static": static_faults, "no-glibc": no_glibc_faults,
              "glibc-minimum": glibc_minimum_faults}
    faults = checks[check](*arguments)
    for fault in faults:
        print(f"{arguments[-1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
