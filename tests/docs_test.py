#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the facts that README.md, doc/*.md and the manual page state
against the code that holds them: the version, preset names, package
names, the README's targets table, test names, and the test command that
the README gives and CI runs.

    docs_test.py --source DIR --version VERSION --manual FILE

Each fault is a line naming the file, the line and what is wrong.
"""

import argparse
import fnmatch
import glob
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import presets as presets_module  # noqa: E402

# Families of names that stand in backticks in the docs.
PRESET_NAME = re.compile(r"^(linux|windows)-[a-z0-9_*-]+$")
TEST_NAME = re.compile(
    r"^(sequence|listing|memcheck|program|install|package|windows|wasi|project|wine|docs|release|driver)"
    r"\.[A-Za-z0-9_*.-]+$")
PACKAGE_NAME = re.compile(r"sequence-listing[-_][0-9][0-9A-Za-z._-]*?\.(?:tar\.gz|zip|deb|rpm)")
VERSIONED = re.compile(r"sequence-listing[-_](\d+\.\d+\.\d+)")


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


def documents(source, manual):
    paths = [os.path.join(source, "README.md")]
    paths += sorted(glob.glob(os.path.join(source, "doc", "*.md")))
    paths.append(manual)
    for path in paths:
        with open(path, encoding="utf-8") as file:
            yield os.path.relpath(path, source), file.read().split("\n")


def targets_rows(lines):
    """The packages named in each row of the README's targets table."""
    rows = []
    within = False
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            within = line == "## Targets"
        elif within and line.startswith("|") and not line.startswith("|---"):
            found = PACKAGE_NAME.findall(line)
            if found:
                rows.append((number, found))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--manual", required=True)
    options = parser.parse_args()
    version = options.version

    presets = presets_module.configure_presets(options.source)
    visible = presets_module.visible(presets)
    shipped = presets_module.shipped(presets)
    packages = {}
    for name in shipped:
        for kind in presets_module.kinds(presets, name):
            if kind == "deb" and not shutil.which("dpkg"):
                # Without dpkg to name the architecture, any .deb of the version.
                pattern = re.escape(f"sequence-listing_{version}_") + r"[a-z0-9]+\.deb"
            else:
                pattern = re.escape(presets_module.package(presets, name, kind, version))
            packages[f"{name} {kind}"] = pattern
    # Besides the shipped packages: the source tarball and the .tar.gz of a
    # user's own build, which CPack names for the system, Linux.
    allowed = list(packages.values()) + [
        re.escape(f"sequence-listing-{version}.tar.gz"),
        re.escape(f"sequence-listing-{version}-Linux.tar.gz")]
    every = sorted(presets_module.every_name(options.source))
    tests = test_names(options.source)

    faults = []
    texts = {}
    for path, lines in documents(options.source, options.manual):
        texts[path] = "\n".join(lines)
        for number, line in enumerate(lines, 1):
            where = f"{path}:{number}"
            for found in VERSIONED.findall(line):
                if found != version:
                    faults.append(f"{where}: version {found}, but the project is {version}")
            for package in PACKAGE_NAME.findall(line):
                if "VERSION" in package or "ARCH" in package:
                    continue
                if not any(re.fullmatch(pattern, package) for pattern in allowed):
                    faults.append(f"{where}: {package} is no package that the build makes")
            for word in re.findall(r"--preset[= ]([A-Za-z0-9_*-]+)", line):
                if not fnmatch.filter(every, word) and word.islower():
                    faults.append(f"{where}: no preset {word}")
            for word in re.findall(r"`([^`\s]+)`", line):
                if PRESET_NAME.match(word) and not fnmatch.filter(visible, word):
                    faults.append(f"{where}: no preset matches {word}")
                if TEST_NAME.match(word) and not fnmatch.filter(tests, word):
                    faults.append(f"{where}: no test matches {word}")

    # The README's targets table: each shipped package in one row, and
    # nothing else there.
    readme = texts["README.md"].split("\n")
    rows = targets_rows(readme)
    for key, pattern in packages.items():
        matched = [number for number, found in rows
                   if any(re.fullmatch(pattern, package) for package in found)]
        if len(matched) != 1:
            faults.append(f"README.md: the targets table names the {key.split()[1]} of "
                          f"preset {key.split()[0]} in {len(matched)} rows, expected 1")
    for number, found in rows:
        for package in found:
            if not any(re.fullmatch(pattern, package) for pattern in packages.values()):
                faults.append(f"README.md:{number}: the targets table names {package}, "
                              "which the release does not ship")

    # Every configure preset in building.md's table, every test in
    # testing.md, by name or by a pattern.
    building = texts[os.path.join("doc", "building.md")]
    for name in visible:
        if f"`{name}`" not in building:
            faults.append(f"doc/building.md: preset {name} is not described")
    testing = texts[os.path.join("doc", "testing.md")]
    documented = [word for word in re.findall(r"`([^`\s]+)`", testing) if TEST_NAME.match(word)]
    for name in sorted(tests):
        if not any(fnmatch.fnmatchcase(name, word) for word in documented):
            faults.append(f"doc/testing.md: test {name} is not described")

    # The manual page's header and footer name the program and its version.
    if not re.search(rf'^\.TH SEQUENCE-LISTING 1 \S+ "sequence-listing {re.escape(version)}"',
                     texts[os.path.relpath(options.manual, options.source)], re.MULTILINE):
        faults.append(f"{options.manual}: .TH does not name sequence-listing {version}")

    # The README's test command is what CI runs first.
    command = re.search(r"Build and run every test.*?```\n([^\n]+)\n```", texts["README.md"],
                        re.DOTALL)
    with open(os.path.join(options.source, ".ci", "run"), encoding="utf-8") as file:
        ci = file.read()
    readme_leg = re.search(r"^leg_readme\(\)\n\{\n\t([^\n]+)\n\}", ci, re.MULTILINE)
    if not command or not readme_leg or command.group(1) != readme_leg.group(1):
        faults.append("README.md: its test command is not the one that .ci/run's readme leg runs")

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"docs: {len(faults)} facts disagree with the code", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
