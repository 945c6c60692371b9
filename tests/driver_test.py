#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks that the end-to-end driver reports a wrong listing the way a
reader wants it: it fails, says in a few lines where the output first
differs, and names files that hold the whole of what was expected and what
was received.

    driver_test.py --golden FILE
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "listing_test.py")

# Programs that print almost the listing: one value wrong near the end, and
# the whole listing followed by more.
WRONG = {
    "one value wrong": lambda listing: listing[:-10] + b"187  241  ",
    "more after the end": lambda listing: listing + b"\n",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--golden", required=True)
    options = parser.parse_args()
    with open(options.golden, "rb") as file:
        listing = file.read()
    faults = []
    for case, wrong in WRONG.items():
        with tempfile.TemporaryDirectory() as folder:
            printed = os.path.join(folder, "printed")
            with open(printed, "wb") as file:
                file.write(wrong(listing))
            result = subprocess.run(
                [sys.executable, DRIVER, "--golden", options.golden, "pipe", "--",
                 "sh", "-c", 'cat "$0"; exit 1', printed],
                capture_output=True, text=True, cwd=folder, check=False)
            report = result.stderr
            if result.returncode != 1:
                faults.append(f"{case}: the driver exited {result.returncode}, expected 1")
            if len(report.splitlines()) > 8 or len(report) > 1000:
                faults.append(f"{case}: a report of {len(report)} characters:\n{report}")
            if "first difference at byte" not in report:
                faults.append(f"{case}: the report says not where:\n{report}")
            files = re.search(r"the whole of each: (\S+) (\S+)", report)
            if not files:
                faults.append(f"{case}: the report names no files:\n{report}")
                continue
            for path, data in zip(files.groups(), (listing, wrong(listing))):
                with open(path, "rb") as file:
                    if file.read() != data:
                        faults.append(f"{case}: {path} does not hold what it should")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
