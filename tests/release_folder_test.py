#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Runs the release command into folders that it must refuse, any but a
new or empty one, and checks that it refuses each before it builds
anything, names the folder, and leaves everything in it as it was.

    release_folder_test.py --release tools/release.sh
"""

import argparse
import os
import subprocess
import sys
import tempfile

def users_files(folder):
    with open(os.path.join(folder, "notes.txt"), "w", encoding="utf-8") as file:
        file.write("a user's own notes\n")
    return folder


def earlier_release(folder):
    """A folder that holds a release, damaged since: it is not replaced."""
    for name, data in (("SHA256SUMS", "0  sequence-listing-0.tar.gz\ndamage"),
                       ("sequence-listing-0.tar.gz", "a tarball\n")):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write(data)
    return folder


def name_with_newline(folder):
    with open(os.path.join(folder, "SHA256SUMS\nnotes.txt"), "w", encoding="utf-8") as file:
        file.write("a user's file with an odd name\n")
    return folder


def hidden_file(folder):
    with open(os.path.join(folder, ".profile"), "w", encoding="utf-8") as file:
        file.write("# a user's\n")
    return folder


def a_file(folder):
    path = os.path.join(folder, "a-file")
    with open(path, "w", encoding="utf-8") as file:
        file.write("not a folder\n")
    return path


def a_link(folder):
    os.mkdir(os.path.join(folder, "elsewhere"))
    os.symlink("elsewhere", os.path.join(folder, "link"))
    return os.path.join(folder, "link")


def a_dangling_link(folder):
    users_files(folder)
    os.symlink("../notes.txt", os.path.join(folder, "release"))
    return os.path.join(folder, "release")


CASES = {
    "a folder with a user's file": users_files,
    "a folder with only a hidden file": hidden_file,
    "a folder with an earlier release": earlier_release,
    "a folder with a file whose name holds a newline": name_with_newline,
    "a file": a_file,
    "a link to a folder": a_link,
    "a link to a user's file": a_dangling_link,
}


def snapshot(top):
    """Every path below top with its contents, or None for a folder."""
    found = {}
    for folder, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    found[path] = file.read()
            else:
                found[path] = os.readlink(path) if os.path.islink(path) else None
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True)
    options = parser.parse_args()
    faults = []
    for case, make in CASES.items():
        with tempfile.TemporaryDirectory() as top:
            target = make(top)
            before = snapshot(top)
            try:
                result = subprocess.run([options.release, target], capture_output=True,
                                        text=True, timeout=60, check=False)
            except subprocess.TimeoutExpired:
                faults.append(f"{case}: still running after 60 s rather than refusing")
                continue
            if result.returncode == 0:
                faults.append(f"{case}: exit status 0, expected a refusal")
            if f"refusing to write the release into {target}" not in result.stderr:
                faults.append(f"{case}: the message does not name {target}:\n{result.stderr}")
            if snapshot(top) != before:
                faults.append(f"{case}: the folder changed")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
