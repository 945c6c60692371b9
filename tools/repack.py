#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Writes packages again in a canonical form, so that their bytes depend on
what they hold and nothing else: entries sorted by name, owned by root,
dated SOURCE_DATE_EPOCH, folders and programs 0755 and other files 0644, as
Debian policy wants, whatever the umask, the user, the time, the time zone
or the order of a folder's listing when they were made.

    repack.py --epoch SECONDS --into FOLDER PACKAGE...

A .zip is written again with Python's zipfile, since no tool writes a
zip in such a form (a .tar.gz is GNU tar's job, in tools/release.sh; the
Debian packages are dpkg's, in tools/debian.sh).  An .rpm is copied as it is:
rpmbuild has written it in that form already, as the build's settings ask
(SOURCE_DATE_EPOCH for its times, no host name, folders 0755, entries owned
by root), and its header holds digests of its payload that any change
would break.
"""

import argparse
import os
import shutil
import stat
import time
import zipfile


def canonical_mode(mode, is_dir):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def repack_zip(source, target, epoch):
    with zipfile.ZipFile(source) as archive:
        entries = sorted((info.filename, info.is_dir(), info.external_attr >> 16,
                          archive.read(info)) for info in archive.infolist())
    # A zip's times are local times without a zone; the epoch's UTC stands.
    date_time = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(target, "w") as archive:
        for name, is_dir, mode, data in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.create_system = 3
            kind = stat.S_IFDIR if is_dir else stat.S_IFREG
            info.external_attr = (kind | canonical_mode(mode, is_dir)) << 16
            if is_dir:
                info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--into", required=True)
    parser.add_argument("packages", nargs="+")
    options = parser.parse_args()
    for package in options.packages:
        target = os.path.join(options.into, os.path.basename(package))
        if package.endswith(".zip"):
            repack_zip(package, target, options.epoch)
        elif package.endswith(".rpm"):
            shutil.copyfile(package, target)
        else:
            parser.error(f"{package}: not a .zip or .rpm")
        os.chmod(target, 0o644)


if __name__ == "__main__":
    main()
