#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Prints one table of bench/run.sh: each program's median wall time from a
hyperfine export and, where given, its peak memory, both also as ratios
against the program named floor.

    report.py TITLE TIMES.json [NAME=PEAK_KIB ...]
"""

import json
import sys


def main():
    title, times_file = sys.argv[1:3]
    with open(times_file, encoding="utf-8") as file:
        times = {r["command"]: r["median"] for r in json.load(file)["results"]}
    memory = dict(arg.split("=", 1) for arg in sys.argv[3:])
    memory = {name: int(kib) for name, kib in memory.items()}

    print(f"\n{title}")
    header = f"{'program':8} {'median ms':>9} {'ratio':>6}"
    if memory:
        header += f" {'peak KiB':>9} {'ratio':>6}"
    print(header)
    for name, median in times.items():
        row = f"{name:8} {median * 1000:9.3f} {median / times['floor']:6.2f}"
        if memory:
            row += f" {memory[name]:9d} {memory[name] / memory['floor']:6.2f}"
        print(row)


if __name__ == "__main__":
    main()
