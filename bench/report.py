#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Prints one table of bench/run.sh: each program's median wall time from a
hyperfine export and, where given, its peak memory and its file's size,
the time and memory also as ratios against the program named floor.

    report.py TITLE TIMES.json [--memory NAME=KIB]... [--size NAME=FILE]...
"""

import argparse
import json
import os


def pairs(values):
    return dict(value.split("=", 1) for value in values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("title")
    parser.add_argument("times")
    parser.add_argument("--memory", action="append", default=[])
    parser.add_argument("--size", action="append", default=[])
    options = parser.parse_args()
    with open(options.times, encoding="utf-8") as file:
        times = {r["command"]: r["median"] for r in json.load(file)["results"]}
    memory = {name: int(kib) for name, kib in pairs(options.memory).items()}
    sizes = {name: os.path.getsize(path)
             for name, path in pairs(options.size).items()}

    width = max(len(name) for name in times)
    print(f"\n{options.title}")
    header = f"{'program':{width}} {'median ms':>9} {'ratio':>6}"
    if memory:
        header += f" {'peak KiB':>9} {'ratio':>6}"
    if sizes:
        header += f" {'bytes':>9}"
    print(header)
    for name, median in times.items():
        row = f"{name:{width}} {median * 1000:9.3f} {median / times['floor']:6.2f}"
        if memory:
            row += f" {memory[name]:9d} {memory[name] / memory['floor']:6.2f}"
        if sizes:
            row += f" {sizes[name]:9d}"
        print(row)


if __name__ == "__main__":
    main()
