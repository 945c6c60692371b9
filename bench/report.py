#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Prints one table of bench/run.sh from hyperfine exports, one a round, in
which every program ran in turn: each program's median wall time and its
ratio against the program named floor, taken round by round so that a
machine that slows down or speeds up between rounds moves both alike; the
median of those ratios, with their least and greatest.  Where given, also
each program's peak memory, as a ratio too, and its file's size.

    report.py TITLE ROUND.json... [--memory NAME=KIB]... [--size NAME=FILE]...
"""

import argparse
import json
import os
import statistics


def pairs(values):
    return dict(value.split("=", 1) for value in values)


def read_round(path):
    with open(path, encoding="utf-8") as file:
        return {r["command"]: r["median"] for r in json.load(file)["results"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("title")
    parser.add_argument("rounds", nargs="+")
    parser.add_argument("--memory", action="append", default=[])
    parser.add_argument("--size", action="append", default=[])
    options = parser.parse_args()
    rounds = [read_round(path) for path in options.rounds]
    memory = {name: int(kib) for name, kib in pairs(options.memory).items()}
    sizes = {name: os.path.getsize(path)
             for name, path in pairs(options.size).items()}

    names = list(rounds[0])
    width = max(len(name) for name in names)
    several = len(rounds) > 1
    print(f"\n{options.title}" + (f" ({len(rounds)} rounds)" if several else ""))
    header = f"{'program':{width}} {'median ms':>9} {'ratio':>6}"
    if several:
        header += f" {'least':>6} {'most':>6}"
    if memory:
        header += f" {'peak KiB':>9} {'ratio':>6}"
    if sizes:
        header += f" {'bytes':>9}"
    print(header)
    for name in names:
        median = statistics.median(r[name] for r in rounds)
        ratios = [r[name] / r["floor"] for r in rounds]
        row = f"{name:{width}} {median * 1000:9.3f} {statistics.median(ratios):6.2f}"
        if several:
            row += f" {min(ratios):6.2f} {max(ratios):6.2f}"
        if memory:
            row += f" {memory[name]:9d} {memory[name] / memory['floor']:6.2f}"
        if sizes:
            row += f" {sizes[name]:9d}"
        print(row)


if __name__ == "__main__":
    main()
