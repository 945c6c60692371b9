#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that a Windows executable is a console program for the processor
PROCESSOR, x86 (PE32) or AMD64 (PE32+), that the system loads at a random
address with its data not executable (and, for a 64-bit program, anywhere
in its address space), and that it imports nothing but the system's own
DLLs, so that it starts on a clean Windows with no file beside it:
KERNEL32 and the C runtime RUNTIME, msvcrt or UCRT, whose parts a program
imports through the api-ms-win-crt sets.

    windows_image_test.py OBJDUMP RUNTIME PROCESSOR PROGRAM
"""

import re
import subprocess
import sys

RUNTIME_IMPORTS = {
    "msvcrt": lambda dll: dll == "msvcrt.dll",
    "ucrt": lambda dll: re.fullmatch(r"api-ms-win-crt-[a-z]+-l1-1-0\.dll", dll),
}


# The format, processor and optional header's magic of each processor's
# image, and the DllCharacteristics that it must carry.
IMAGES = {
    "x86": ({r"file format (\S+)": "pei-i386", r"^architecture: ([^,\s]+)": "i386",
             r"^Magic\s+(\S+)": "010b"},
            {"DYNAMIC_BASE", "NX_COMPAT"}),
    "AMD64": ({r"file format (\S+)": "pei-x86-64", r"^architecture: ([^,\s]+)": "i386:x86-64",
               r"^Magic\s+(\S+)": "020b"},
              {"DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"}),
}
CONSOLE = {r"^Subsystem\s+\S+\s+\((.*)\)": "Windows CUI"}


def main():
    objdump, runtime, processor, program = sys.argv[1:5]
    headers = subprocess.run([objdump, "-p", "-f", program], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    faults = []
    image, characteristics = IMAGES[processor]
    for pattern, expected in {**image, **CONSOLE}.items():
        found = re.search(pattern, headers, re.MULTILINE)
        value = found.group(1) if found else None
        if value != expected:
            faults.append(f"{pattern}: expected {expected!r}, found {value!r}")
    found = re.search(r"^DllCharacteristics\s+\S+\n((?:\t+[A-Z_]+\n)*)", headers, re.MULTILINE)
    flags = set(found.group(1).split()) if found else set()
    if not characteristics <= flags:
        faults.append(f"DllCharacteristics: expected {sorted(characteristics)}, "
                      f"found {sorted(flags)}")
    imports = set(re.findall(r"DLL Name: (\S+)", headers))
    runtime_imports = {dll for dll in imports if RUNTIME_IMPORTS[runtime](dll)}
    if "KERNEL32.dll" not in imports or not runtime_imports:
        faults.append(f"imports: expected KERNEL32.dll and {runtime}, "
                      f"found {sorted(imports)}")
    others = imports - runtime_imports - {"KERNEL32.dll"}
    if others:
        faults.append(f"imports: not allowed: {sorted(others)}")
    for fault in faults:
        print(f"{program}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
