#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Runs the Windows program under Wine on a console and counts, in Wine's
relay trace, the writes that it makes to the console, however the C runtime
buffers a file or a pipe.  On msvcrt each printf call is one write: one for
the header and one for each value.  UCRT writes a value in one piece too,
but the header, which has no conversion, a character at a time, its line
end as one.

    console_writes_test.py --golden FILE --runtime msvcrt|ucrt -- WINE-COMMAND PROGRAM

WINE-COMMAND must run Wine with WINEDEBUG=+relay, so that the trace arrives
on standard error.
"""

import argparse
import re
import sys

import listing_test

# What the files that a failure keeps are named after: the test's name.
KEPT_AS = "windows.console-writes"

CONSOLE_WRITE = re.compile(rb"^[0-9a-f]+:Call KERNEL32\.WriteConsole[AW]\(", re.MULTILINE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--golden", required=True)
    parser.add_argument("--runtime", choices=["msvcrt", "ucrt"], required=True)
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()

    listing = listing_test.read_listing(options.golden, False)
    header, values = listing.split(b"\n", 1)
    header_writes = 1 if options.runtime == "msvcrt" else len(header) + 1
    expected = header_writes + len(values.split())

    status, screen, trace = listing_test.in_console(options.command)
    faults = listing_test.check("console", (status, screen, b""),
                                listing_test.as_seen(listing), files=KEPT_AS)
    writes = len(CONSOLE_WRITE.findall(trace))
    if writes != expected:
        faults.append(f"console writes: {writes}, expected {expected}: "
                      f"{header_writes} for the header {header!r} and one "
                      f"for each value")
    if faults:
        # Wine's own messages, which say why a program did not start, come
        # in the trace among the calls.
        trace_path, = listing_test.kept(KEPT_AS, ("trace", trace))
        faults.append(f"the whole of Wine's trace: {trace_path}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
