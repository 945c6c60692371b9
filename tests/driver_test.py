#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that the end-to-end driver reports a wrong run the way a reader
wants it: it fails, says in a few lines where the output first differs,
how standard error starts, or how the program ended, and names files that
hold the whole of what was expected, what was received and what came on
standard error.

    driver_test.py --golden FILE
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import listing_test

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "listing_test.py")

# The name that the driver is asked to give the files it keeps.
NAME = "listing.pipe"

# A message longer than the report shows, whose cause comes only at its end,
# in bytes that are not all UTF-8.
LONG_ERROR = b"".join(b"warning: line %d of a long message\n" % n for n in range(40)) \
    + b"the cause, at the end: \xff\xfe\n"


def one_value_wrong(listing):
    return listing[:-10] + b"187  241  "


# Programs that print almost the listing, or the listing and something on
# standard error, or that end otherwise than with status 1: what each
# writes to standard output, made from the listing, and to standard error,
# the shell's command that ends it, and what the report must say of that
# end where it is wrong.
WRONG = {
    "one value wrong": (one_value_wrong, b"", "exit 1", None),
    "more after the end": (lambda listing: listing + b"\n", b"", "exit 1", None),
    "a short message": (listing_test.whole, b"a warning\n", "exit 1", None),
    "a long message": (listing_test.whole, LONG_ERROR, "exit 1", None),
    "a value wrong and a long message": (one_value_wrong, LONG_ERROR, "exit 1", None),
    "status 0": (listing_test.whole, b"", "exit 0", "exit status 0, expected 1"),
    "status 2": (listing_test.whole, b"", "exit 2", "exit status 2, expected 1"),
    "killed by a signal": (listing_test.whole, b"", "kill -s TERM $$",
                           "killed by SIGTERM, expected exit status 1"),
}


def kept_faults(case, report, pattern, wanted):
    """Faults where the report names no files by pattern, or where they do
    not hold what was wanted of each."""
    files = re.search(pattern, report)
    if not files:
        return [f"{case}: the report names no files for {pattern!r}:\n{report}"]
    faults = []
    for path, data in zip(files.groups(), wanted):
        if not os.path.basename(path).startswith(NAME + "."):
            faults.append(f"{case}: {path} is not named after {NAME}")
        with open(path, "rb") as file:
            if file.read() != data:
                faults.append(f"{case}: {path} does not hold what it should")
    return faults


def case_faults(case, golden, listing, printed, errors, ending, said):
    with tempfile.TemporaryDirectory() as folder:
        paths = {"stdout": printed, "stderr": errors}
        for kind, data in paths.items():
            with open(os.path.join(folder, kind), "wb") as file:
                file.write(data)
        result = subprocess.run(
            [sys.executable, DRIVER, "--golden", golden, "--name", NAME, "pipe", "--",
             "sh", "-c", 'cat "$0"; cat "$1" >&2; ' + ending, *paths],
            capture_output=True, text=True, cwd=folder, check=False)
        report = result.stderr
        if result.returncode != 1:
            return [f"{case}: the driver exited {result.returncode}, expected 1:\n{report}"]
        faults = []
        if said and said not in report:
            faults.append(f"{case}: the report does not say {said!r}:\n{report}")
        # Short, but for the paths of the files it names, as long as TMPDIR.
        if len(report.splitlines()) > 8 or len(report.replace(folder, "")) > 1000:
            faults.append(f"{case}: a report of {len(report)} characters:\n{report}")
        if printed != listing:
            if "first difference at byte" not in report:
                faults.append(f"{case}: the report says not where:\n{report}")
            faults += kept_faults(case, report, r"the whole of each: (\S+) (\S+)",
                                  (listing, printed))
        if errors:
            # The repr of its first bytes, without the closing quote.
            start = repr(errors[:20])[:-1]
            if start not in report:
                faults.append(f"{case}: the report does not show {start}:\n{report}")
            faults += kept_faults(case, report, r"the whole of it: (\S+)", (errors,))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--golden", required=True)
    options = parser.parse_args()
    listing = listing_test.read_listing(options.golden, False)
    faults = []
    for case, (wrong, errors, ending, said) in WRONG.items():
        faults += case_faults(case, os.path.abspath(options.golden), listing,
                              wrong(listing), errors, ending, said)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
