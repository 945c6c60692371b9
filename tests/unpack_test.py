#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that the tests of packages and images unpack a tar archive only
into its folder: each hostile archive is refused and leaves nothing
outside the folder, whichever Python runs it, and a plain one with a link
inside is unpacked whole, its program still executable.

    unpack_test.py
"""

import io
import os
import sys
import tarfile
import tempfile

import package_test


def entry(name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644):
    return name, kind, data, link, mode


# Each case: the entries of an archive, made in a folder beside the one that
# it is unpacked into (the folder's path stands for {outside}), and whether
# it must be refused.
CASES = {
    "a plain package": ([
        entry("top", tarfile.DIRTYPE, mode=0o755),
        entry("top/program", data=b"#!/bin/sh\n", mode=0o755),
        entry("top/link", tarfile.SYMTYPE, link="program"),
        entry("top/hard", tarfile.LNKTYPE, link="top/program", mode=0o755),
    ], False),
    "an absolute name": ([entry("{outside}/escaped", data=b"x")], True),
    "a name with ..": ([entry("top/../../escaped", data=b"x")], True),
    "a link out, then a file through it": ([
        entry("out", tarfile.SYMTYPE, link=".."),
        entry("out/escaped", data=b"x"),
    ], True),
    "a link to an absolute path": ([entry("out", tarfile.SYMTYPE, link="{outside}")], True),
    "a link inside to a link out": ([
        entry("top", tarfile.DIRTYPE, mode=0o755),
        entry("top/up", tarfile.SYMTYPE, link=".."),
        entry("top/up/up", tarfile.SYMTYPE, link=".."),
    ], True),
    "a hard link to a file outside": ([entry("hard", tarfile.LNKTYPE, link="../victim")], True),
    "a character device": ([entry("null", tarfile.CHRTYPE)], True),
    "a pipe": ([entry("fifo", tarfile.FIFOTYPE)], True),
    "a set-user-id program": ([entry("program", data=b"x", mode=0o4777)], False),
}


def archive_of(entries, outside):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as archive:
        for name, kind, data, link, mode in entries:
            member = tarfile.TarInfo(name.format(outside=outside))
            member.type, member.linkname, member.mode = kind, link.format(outside=outside), mode
            member.size = len(data)
            archive.addfile(member, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    buffer.seek(0)
    return buffer


def case_faults(case, entries, refused):
    with tempfile.TemporaryDirectory() as top:
        into = os.path.join(top, "into")
        os.mkdir(into)
        with open(os.path.join(top, "victim"), "wb") as file:
            file.write(b"a file outside\n")
        error = None
        with tarfile.open(fileobj=archive_of(entries, top)) as archive:
            try:
                package_test.extract_tar(archive, into)
            except (tarfile.TarError, OSError) as caught:
                error = caught
        faults = []
        if sorted(os.listdir(top)) != ["into", "victim"]:
            faults.append(f"{case}: left {sorted(os.listdir(top))} outside the folder")
        if os.stat(os.path.join(top, "victim")).st_nlink != 1:
            faults.append(f"{case}: the file outside has a link from inside")
        if refused and not isinstance(error, package_test.UnsafeMember):
            faults.append(f"{case}: not refused as unsafe ({error!r})")
        if not refused and error:
            faults.append(f"{case}: refused: {error!r}")
        if not refused and not error:
            for name, kind, _, _, mode in entries:
                path = os.path.join(into, name)
                if not os.path.lexists(path):
                    faults.append(f"{case}: {name} is missing")
                elif kind == tarfile.REGTYPE:
                    found = os.stat(path).st_mode & 0o7777
                    if found != mode & 0o755:
                        faults.append(f"{case}: {name} has mode {found:o}, "
                                      f"expected {mode & 0o755:o}")
    return faults


def main():
    faults = []
    for case, (entries, refused) in CASES.items():
        faults += case_faults(case, entries, refused)
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"with Python {sys.version.split()[0]}, "
          f"{'with' if hasattr(tarfile, 'data_filter') else 'without'} tarfile's filters: "
          f"{'faults above' if faults else 'each hostile archive refused, the plain one unpacked'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
