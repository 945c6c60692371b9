#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Configures the project with a maintainer and a home page that hold one
kind of awkward text each, and checks that the build's facts.json is JSON
and holds both exactly as they were given.

    facts_json_test.py --cmake CMAKE --source DIR [-- CMAKE-ARG...]

A value that JSON cannot take as it is, a control character above all,
must be escaped where cmake/json.cmake writes it, or every reader of the
facts (the release's scripts with jq, the tests with python3) fails on it.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# Each case: its name and the text that both values carry.  CMake's cache
# cuts a value at a newline, so none of them holds one; NUL cannot pass on
# a command line at all.
CASES = [
    ("carriage-return", "\r"),
    ("control-a", "\x01"),
    ("escape", "\x1b[1m"),
    ("delete", "\x7f"),
    ("short-escapes", "\b\f\t"),
    ("every-control", "".join(chr(code) for code in range(1, 32) if code != 10)),
    ("quote", '"'),
    ("backslash", "\\"),
    ("backslash-quote", '\\"\\\\u0041'),
    ("non-ascii", "Zoë Ångström \u20ac \U0001f600"),
]


def faults_of(options, top, name, text):
    """What is wrong with the facts of a build configured with TEXT."""
    values = {"maintainer": f"A {text} Maintainer <maintainer@sequence-listing.invalid>",
              "url": f"https://sequence-listing.invalid/{text}/"}
    folder = os.path.join(top, name)
    result = subprocess.run(
        [options.cmake, "-S", options.source, "-B", folder, "-DBUILD_TESTING=OFF",
         f"-DSEQUENCE_LISTING_MAINTAINER={values['maintainer']}",
         f"-DSEQUENCE_LISTING_URL={values['url']}", *options.arguments],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        return [f"{name}: the configure failed:\n"
                + result.stdout.decode("utf-8", "replace")]
    try:
        with open(os.path.join(folder, "facts.json"), "rb") as file:
            facts = json.loads(file.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        return [f"{name}: facts.json is not JSON: {error}"]
    return [f"{name}: facts.json says the {key} is {facts.get(key)!r}, not {value!r}"
            for key, value in values.items() if facts.get(key) != value]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("arguments", nargs="*")
    options = parser.parse_args()
    faults = []
    failed = 0
    with tempfile.TemporaryDirectory() as top:
        for name, text in CASES:
            found = faults_of(options, top, name, text)
            failed += bool(found)
            faults += found
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
