#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that a Windows executable is a 32-bit x86 console program that
imports nothing but the system's own DLLs, so that it starts on a clean
Windows with no file beside it.

    windows_image_test.py OBJDUMP PROGRAM
"""

import re
import subprocess
import sys

ALLOWED_IMPORTS = {"KERNEL32.dll", "msvcrt.dll"}


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", "-f", program], check=True,
                             capture_output=True, text=True).stdout
    faults = []
    expected_fields = {
        r"file format (\S+)": "pei-i386",
        r"^architecture: ([^,\s]+)": "i386",
        r"^Magic\s+(\S+)": "010b",
        r"^Subsystem\s+\S+\s+\((.*)\)": "Windows CUI",
    }
    for pattern, expected in expected_fields.items():
        found = re.search(pattern, headers, re.MULTILINE)
        value = found.group(1) if found else None
        if value != expected:
            faults.append(f"{pattern}: expected {expected!r}, found {value!r}")
    imports = set(re.findall(r"DLL Name: (\S+)", headers))
    if imports != ALLOWED_IMPORTS:
        faults.append(f"imports: expected {sorted(ALLOWED_IMPORTS)}, "
                      f"found {sorted(imports)}; "
                      f"not allowed: {sorted(imports - ALLOWED_IMPORTS)}")
    for fault in faults:
        print(f"{program}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
