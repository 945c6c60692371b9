#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the facts that README.md, doc/*.md and the manual page state
against what holds them: the version, the presets that CMake lists, the
tests, the listing's bytes and exit status as the built program gives
them, the size that the benchmark measured, the commands that CI runs as
the README writes them, and, given a release, every package name.

    docs_test.py --source DIR --cmake CMAKE --program PROGRAM
                 (--version VERSION --manual FILE | --release FOLDER)

With --release the version and the manual page are read from the release
itself, the manual page from its packages.  Each fault is a line naming
the file, the line and what is wrong.
"""

import argparse
import fnmatch
import glob
import os
import re
import subprocess
import sys
import tarfile

# Families of names that stand in backticks in the docs.
PRESET_NAME = re.compile(r"^(linux|windows)-[a-z0-9_*-]+$")
TEST_NAME = re.compile(
    r"^(sequence|listing|memcheck|program|install|package|windows|wasi|project|wine|docs|release|driver|debian|scripts)"
    r"\.[A-Za-z0-9_*.-]+$")
PACKAGE_NAME = re.compile(
    r"sequence-listing(?:-dbgsym)?[-_](?:[0-9][0-9A-Za-z.~+-]*?|VERSION)"
    r"(?:[-_.][0-9A-Za-z_.~+-]*?)?\.(?:tar\.gz|tar\.xz|tar|zip|deb|rpm|dsc|buildinfo|changes)"
    r"(?![A-Za-z0-9])")
VERSIONED = re.compile(r"sequence-listing[-_](\d+\.\d+\.\d+)")


def presets(source, cmake):
    """The visible presets by kind, as CMake lists them."""
    output = subprocess.run([cmake, "--list-presets=all"], cwd=source, check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    found = {}
    kind = None
    for line in output.splitlines():
        heading = re.match(r"Available (\w+) presets:", line)
        if heading:
            kind = heading.group(1)
            found[kind] = []
        elif kind and re.match(r'^  "', line):
            found[kind].append(line.split('"')[1])
    return found


def test_names(source):
    """Every test that tests/CMakeLists.txt can define, on any platform, and
    the unit tests of tests/sequence_test.cpp."""
    with open(os.path.join(source, "tests", "CMakeLists.txt"), encoding="utf-8") as file:
        text = file.read()
    names = set(re.findall(r"\bNAME\s+\"?([a-z]+\.[a-z0-9-]+)", text))
    for case in re.findall(r"^\s*listing_case\(([a-z0-9-]+)\)", text, re.MULTILINE):
        names |= {f"listing.{case}", f"memcheck.{case}"}
    names |= set(re.findall(r"^\s*listing_test\((listing\.[a-z0-9-]+)", text, re.MULTILINE))
    names |= {f"program.{check}"
              for check in re.findall(r"^\s*elf_test\(([a-z-]+)", text, re.MULTILINE)}
    with open(os.path.join(source, "tests", "sequence_test.cpp"), encoding="utf-8") as file:
        names |= {f"sequence.{suite}.{name}"
                  for suite, name in re.findall(r"^TEST\((\w+), (\w+)\)", file.read(),
                                                re.MULTILINE)}
    return names


def release_files(folder):
    """The version and the file names of a release, as its SHA256SUMS names
    them, and its manual page, from the first package that holds one."""
    with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as file:
        names = [line[66:].rstrip("\n") for line in file]
    records = [name for name in names if re.fullmatch(r"sequence-listing-.+\.buildinfo", name)]
    if len(records) != 1:
        raise SystemExit(f"{folder}/SHA256SUMS names no single record")
    version = records[0][len("sequence-listing-"):-len(".buildinfo")]
    for name in names:
        if name.endswith(".tar.gz"):
            with tarfile.open(os.path.join(folder, name)) as archive:
                for member in archive.getmembers():
                    if member.name.endswith("/man/man1/sequence-listing.1") and member.isfile():
                        return version, names, archive.extractfile(member).read().decode()
    raise SystemExit(f"no package of {folder} holds the manual page")


def documents(source):
    paths = [os.path.join(source, "README.md")]
    paths += sorted(glob.glob(os.path.join(source, "doc", "*.md")))
    for path in paths:
        with open(path, encoding="utf-8") as file:
            yield os.path.relpath(path, source), file.read()


def tables(lines, first):
    """The rows of each table whose header's first cell is FIRST: the line's
    number and its cells."""
    header = None
    for number, line in enumerate(lines, 1):
        if not line.startswith("|"):
            header = None
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
        elif header[0] == first and not line.startswith("|---"):
            yield number, cells


def placeholders(word):
    """A preset's name as the docs write it, as a pattern: a word in capitals
    (X, PRESET) stands for any preset, ARCH for any architecture."""
    return "*" if word.isupper() else word.replace("ARCH", "*")


def package_pattern(name, version):
    """A regular expression for a package name as the docs write it, VERSION
    and ARCH standing for the version and any architecture."""
    pattern = re.escape(name).replace("VERSION", re.escape(version)).replace("RPMARCH", "ARCH")
    return pattern.replace("ARCH", r"[A-Za-z0-9_]+")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--version")
    parser.add_argument("--manual")
    parser.add_argument("--release")
    options = parser.parse_args()
    if options.release:
        version, shipped, manual = release_files(options.release)
        # Besides the release, the .tar.gz of a user's own build with the
        # release preset, which CPack names for the system, Linux.
        named = shipped + [f"sequence-listing-{version}-Linux.tar.gz"]
    elif options.version and options.manual:
        version, shipped, named = options.version, None, None
        with open(options.manual, encoding="utf-8") as file:
            manual = file.read()
    else:
        parser.error("give --release, or --version and --manual")

    run = subprocess.run([options.program], stdout=subprocess.PIPE, check=False)
    listing, status = run.stdout, run.returncode
    line_feed_bytes = len(listing)
    crlf_bytes = line_feed_bytes + listing.count(b"\n")
    known = presets(options.source, options.cmake)
    every = sorted({name for names in known.values() for name in names})
    configure = known.get("configure", [])
    tests = test_names(options.source)

    faults = []
    texts = dict(documents(options.source))
    texts["the manual page"] = manual
    for path, text in texts.items():
        lines = text.split("\n")
        for number, line in enumerate(lines, 1):
            where = f"{path}:{number}"
            for found in VERSIONED.findall(line):
                if found != version:
                    faults.append(f"{where}: version {found}, but the project is {version}")
            for word in re.findall(r"--preset[= ]([A-Za-z0-9_*-]+)", line):
                if not fnmatch.filter(every, placeholders(word)):
                    faults.append(f"{where}: no preset {word}")
            for word in re.findall(r"`([^`\s]+)`", line):
                if PRESET_NAME.match(word) and not fnmatch.filter(every, placeholders(word)):
                    faults.append(f"{where}: no preset matches {word}")
                if TEST_NAME.match(word) and not fnmatch.filter(tests, word):
                    faults.append(f"{where}: no test matches {word}")
            if shipped is not None:
                for package in PACKAGE_NAME.findall(line):
                    pattern = package_pattern(package, version)
                    if not any(re.fullmatch(pattern, name) for name in named):
                        faults.append(f"{where}: {package} is in no release")
        # A table of presets names presets in its first column.
        for number, cells in tables(lines, "preset"):
            for word in re.findall(r"`([^`\s]+)`", cells[0]):
                if not fnmatch.filter(every, word):
                    faults.append(f"{path}:{number}: no preset matches {word}")

        # What the program prints and its status, wherever it is said.
        flat = re.sub(r"\s+", " ", re.sub(r"^\.\w+ ?", "", text, flags=re.MULTILINE))
        for linux, windows in re.findall(r"(\d+) bytes on Linux and (\d+) on Windows", flat) + \
                re.findall(r"(\d+) bytes where a line ends with a line feed, and (\d+)", flat):
            if (int(linux), int(windows)) != (line_feed_bytes, crlf_bytes):
                faults.append(f"{path}: the listing is {linux} and {windows} bytes, but the "
                              f"program writes {line_feed_bytes}, {crlf_bytes} with CR LF")
        for said in re.findall(r"\bstatus\W{0,2} (\d+)\b|\$\? -eq (\d+)", flat):
            said = int(said[0] or said[1])
            if path in ("README.md", "the manual page") and said != status:
                faults.append(f"{path}: says status {said}, but the program exits with {status}")

    # The listing as the README and the manual page show it, its first and
    # last values around an ellipsis, is the program's.
    values = listing.decode().split("\n", 1)[1]
    for path in ("README.md", "the manual page"):
        shown = re.findall(r"^(\d+(?:  \d+)+)  \.\.\.  ((?:\d+  )*\d+(?:  )?)$",
                           texts[path], re.MULTILINE)
        if not shown:
            faults.append(f"{path}: shows no part of the listing")
        for first, last in shown:
            if not values.startswith(first + "  ") or not values.rstrip().endswith(last.rstrip()):
                faults.append(f"{path}: the listing it shows, {first} ... {last}, is not the "
                              "program's")

    # Every configure preset in building.md's table, every test in
    # testing.md, by name or by a pattern.
    building = texts[os.path.join("doc", "building.md")]
    for name in configure:
        if f"`{name}`" not in building:
            faults.append(f"doc/building.md: preset {name} is not described")
    testing = texts[os.path.join("doc", "testing.md")]
    documented = [word for word in re.findall(r"`([^`\s]+)`", testing) if TEST_NAME.match(word)]
    for name in sorted(tests):
        if not any(fnmatch.fnmatchcase(name, word) for word in documented):
            faults.append(f"doc/testing.md: test {name} is not described")

    # Sizes against the benchmark that measured them.
    measured = re.search(r"shipped x86-64 program, static musl\*\* \| ([\d,]+) bytes",
                         texts[os.path.join("doc", "benchmark.md")])
    for path, text in texts.items():
        for size in re.findall(r"static, on musl; (\d+) KB", text):
            if not measured or round(int(measured.group(1).replace(",", "")) / 1000) != int(size):
                faults.append(f"{path}: the x86-64 program is {size} KB, but doc/benchmark.md "
                              "measured otherwise")

    # The manual page's header and footer name the program and its version.
    if not re.search(rf'^\.TH SEQUENCE-LISTING 1 \S+ "sequence-listing {re.escape(version)}"',
                     manual, re.MULTILINE):
        faults.append(f"the manual page: .TH does not name sequence-listing {version}")

    # The commands that CI runs as the README writes them: the test command,
    # and the quick start, whose program lies in its preset's build folder.
    readme = texts["README.md"]
    command = re.search(r"Build and run every test.*?```\n([^\n]+)\n```", readme, re.DOTALL)
    with open(os.path.join(options.source, ".ci", "run"), encoding="utf-8") as file:
        ci = file.read()
    readme_leg = re.search(r"^leg_readme\(\)\n\{\n\t([^\n]+)\n\}", ci, re.MULTILINE)
    if not command or not readme_leg or command.group(1) != readme_leg.group(1):
        faults.append("README.md: its test command is not the one that .ci/run's readme leg runs")
    quick = re.search(r"^cmake --preset (\S+) && cmake --build --preset (\S+) && build/(\S+)/"
                      r"sequence-listing$", readme, re.MULTILINE)
    if not quick or len({quick.group(1), quick.group(2), quick.group(3)}) != 1:
        faults.append("README.md: no quick start that builds a preset and runs its program "
                      "from build/PRESET/")
    # A leg runs it, as a command of its own, which fails the leg where
    # the quick start does; quick_start itself reads it from the README.
    legs = re.findall(r"^leg_[\w-]+\(\)\n\{\n(.*?)^\}", ci, re.MULTILINE | re.DOTALL)
    if not any(re.search(r"^\tquick_start \S+$", body, re.MULTILINE) for body in legs):
        faults.append(".ci/run: no leg runs the README's quick start")

    # Every package of a release in one row of the README's targets table,
    # and nothing else there.
    if shipped is not None:
        rows = [(number, PACKAGE_NAME.findall(" ".join(cells)))
                for number, cells in tables(readme.split("\n"), "target")]
        for name in shipped:
            if not re.search(r"\.(tar\.gz|tar|zip|deb|rpm)$", name) or \
                    name == f"sequence-listing-{version}.tar.gz":
                continue
            matched = [number for number, found in rows
                       if any(re.fullmatch(package_pattern(package, version), name)
                              for package in found)]
            if len(matched) != 1:
                faults.append(f"README.md: the targets table names {name} in {len(matched)} "
                              "rows, expected 1")

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"docs: {len(faults)} facts disagree with the code", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
