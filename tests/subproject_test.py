#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Builds sequence-listing as a subdirectory of a small parent project
(tests/subproject) and checks what the parent gets: none of our tests among
the parent's, and an install that holds only the parent's files, or, with
SEQUENCE_LISTING_INSTALL=ON, ours as well, each project's documentation in
its own folder and a program that prints the listing.

    subproject_test.py --cmake CMAKE --ctest CTEST --source DIR --golden FILE
        [-- CMAKE-ARG...]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import listing_test
import package_test

HERE = os.path.dirname(os.path.abspath(__file__))
PARENT_FILES = ["share/doc/parent/README.md"]
OUR_FILES = [
    "bin/sequence-listing",
    "share/doc/sequence-listing/LICENSE",
    "share/doc/sequence-listing/README.md",
    "share/man/man1/sequence-listing.1",
]


def quietly(command):
    """Runs a command whose output matters only if it fails, and then all of
    it: a build tool writes a compiler's errors to standard output."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            check=False)
    if result.returncode != 0:
        sys.stderr.buffer.write(result.stdout)
        sys.stderr.flush()
        raise subprocess.CalledProcessError(result.returncode, command)


def build(options, folder, *arguments):
    cmake = options.cmake
    quietly([cmake, "-S", os.path.join(HERE, "subproject"), "-B", folder,
             f"-DSEQUENCE_LISTING_SOURCE_DIR={options.source}",
             *options.arguments, *arguments])
    quietly([cmake, "--build", folder, "--config", "Release"])


def install_faults(options, folder, expected):
    with tempfile.TemporaryDirectory() as prefix:
        quietly([options.cmake, "--install", folder, "--config", "Release",
                 "--prefix", prefix])
        faults = package_test.layout_faults("parent's install", prefix, expected)
        if OUR_FILES[0] in expected and not faults:
            faults += listing_test.golden_faults(
                "parent's install: program", [os.path.join(prefix, OUR_FILES[0])],
                options.golden)
        with open(os.path.join(prefix, PARENT_FILES[0]), "rb") as installed, \
                open(os.path.join(HERE, "subproject", "README.md"), "rb") as own:
            if installed.read() != own.read():
                faults.append("parent's install: its README is not its own")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("arguments", nargs="*")
    options = parser.parse_args()

    faults = []
    with tempfile.TemporaryDirectory() as top:
        plain = os.path.join(top, "plain")
        build(options, plain)
        tests = subprocess.run([options.ctest, "--test-dir", plain, "-N"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout
        faults += [f"parent's tests include ours: {line.strip()}"
                   for line in tests.splitlines()
                   if "Test #" in line and "parent." not in line]
        faults += install_faults(options, plain, PARENT_FILES)

        installing = os.path.join(top, "installing")
        build(options, installing, "-DSEQUENCE_LISTING_INSTALL=ON")
        faults += install_faults(options, installing, PARENT_FILES + OUR_FILES)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
