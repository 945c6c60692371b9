#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Waits for the wineserver of the tests' Wine prefix to end, then removes
the folder that it kept its socket in: Wine makes it in TMPDIR (or /tmp),
as wine-XXXXXX/server-DEVICE-INODE after the prefix's device and inode
numbers, and leaves it behind.  A case that runs the program with an
empty environment has Wine start a wineserver of its own in /tmp, so both
are waited for and cleared.  Only those folders go, and their parents
where nothing else is left in them.

    wine_shutdown.py PREFIX -- ENVIRONMENT...

ENVIRONMENT is the command that runs a program in the tests' Wine
environment, such as env WINEPREFIX=PREFIX ...
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    prefix = sys.argv[1]
    environment = sys.argv[3:] if sys.argv[2:3] == ["--"] else sys.argv[2:]
    wait = environment + ["wineserver", "-w"]
    status = subprocess.run(wait, check=False).returncode
    if not os.path.isdir(prefix):
        return status
    found = os.stat(prefix)
    server = f"server-{found.st_dev:x}-{found.st_ino:x}"
    for folder in sorted({tempfile.gettempdir(), "/tmp"}):
        kept = glob.glob(os.path.join(folder, "wine-*", server))
        # The other wineserver, where there was one, may still be running.
        if kept and folder != tempfile.gettempdir():
            subprocess.run(environment + [f"TMPDIR={folder}", "wineserver", "-w"], check=False)
        for path in kept:
            if os.stat(path).st_uid == os.getuid():
                shutil.rmtree(path)
                parent = os.path.dirname(path)
                if not os.listdir(parent):
                    os.rmdir(parent)
    return status


if __name__ == "__main__":
    sys.exit(main())
