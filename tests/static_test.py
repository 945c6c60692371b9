#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that an ELF program is linked statically: it asks for no program
interpreter and needs no shared library, so it runs on any Linux of its
architecture, whatever C library that has.

    static_test.py READELF PROGRAM
"""

import subprocess
import sys


def main():
    readelf, program = sys.argv[1:3]
    headers = subprocess.run([readelf, "--wide", "--program-headers", "--dynamic", program],
                             check=True, capture_output=True, text=True).stdout
    faults = [line.strip() for line in headers.splitlines()
              if "Requesting program interpreter" in line or "(NEEDED)" in line]
    for fault in faults:
        print(f"{program}: not static: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
