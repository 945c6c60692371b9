#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the facts that README.md, doc/*.md and the manual page state
against what holds them: the version, the presets that CMake lists, the
Linux targets as their table holds them, the tests, the listing's bytes
and exit status as the built program gives them, the size that the
benchmark measured, the commands that CI runs as the README writes them,
and, given a release, every package name.  CHANGELOG.md's entry for the
version is held to what ships: the Linux architectures, the RPMs'
architectures and each kind of package.  The Debian packages' names are
the binary packages that debian/control names.

    docs_test.py --source DIR --cmake CMAKE --program PROGRAM
                 (--version VERSION --manual FILE | --release FOLDER)

With --release the version and the manual page are read from the release
itself, the manual page from its packages.  Each fault is a line naming
the file, the line and what is wrong.
"""

import argparse
import fnmatch
import glob
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

try:
    from debian import deb822
except ImportError as error:
    sys.exit(f"docs_test.py: {error}: {sys.executable} sees no python3-debian, whose "
             "modules Debian's own python3 sees")

# Families of names that stand in backticks in the docs.
PRESET_NAME = re.compile(r"^(linux|windows)-[a-z0-9_*-]+$")
TEST_NAME = re.compile(
    r"^(sequence|listing|memcheck|program|install|package|windows|wasi|project|wine|docs|release|driver|debian|scripts)"
    r"\.[A-Za-z0-9_*.-]+$")
VERSIONED = re.compile(r"sequence-listing[-_](\d+\.\d+\.\d+)")


def debian_packages(source):
    """The source package's name and the binary packages that
    debian/control names, with the -dbgsym package that debhelper makes of
    each one that is not Architecture: all."""
    with open(os.path.join(source, "debian", "control"), encoding="utf-8") as file:
        paragraphs = list(deb822.Deb822.iter_paragraphs(file))
    if not paragraphs or not paragraphs[0].get("Source"):
        raise SystemExit("debian/control: its first paragraph names no Source")
    binaries = [paragraph["Package"] for paragraph in paragraphs if "Package" in paragraph]
    binaries += [f"{paragraph['Package']}-dbgsym" for paragraph in paragraphs
                 if "Package" in paragraph and paragraph.get("Architecture") != "all"]
    return paragraphs[0]["Source"], binaries


def package_name(names, source):
    """A regular expression for the file names that a release ships, or a
    user's build makes, as the docs write them: one of NAMES, the
    project's name and the Debian packages', or a Debian package's name
    that begins with SOURCE, the source package's, so that a .deb of a
    package that debian/control does not make is seen too; then a version
    or VERSION, and the ending of a kind of file that ships."""
    names = "|".join(re.escape(name) for name in sorted(names, key=len, reverse=True))
    return re.compile(
        rf"(?:(?:{names})[-_]|{re.escape(source)}-[a-z][a-z0-9+.-]*_)"
        r"(?:[0-9][0-9A-Za-z.~+-]*?|VERSION)"
        r"(?:[-_.][0-9A-Za-z_.~+-]*?)?"
        r"\.(?:tar\.gz|tar\.xz|tar|tgz|zip|deb|rpm|dsc|buildinfo|changes)"
        r"(?![A-Za-z0-9])")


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


def build_facts(source, cmake, names, top):
    """Each preset's facts.json, as configuring it into a folder of TOP with
    its tests off writes it, and for each that does not configure here
    (its toolchain missing, say) the first words of CMake's error."""
    runs = {}
    for name in names:
        runs[name] = subprocess.Popen(
            [cmake, "--preset", name, "-B", os.path.join(top, name), "-DBUILD_TESTING=OFF"],
            cwd=source, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    facts, failed = {}, {}
    for name, run in runs.items():
        error = run.communicate()[1]
        path = os.path.join(top, name, "facts.json")
        if run.returncode == 0 and os.path.isfile(path):
            with open(path, encoding="utf-8") as file:
                facts[name] = json.load(file)
        else:
            failed[name] = " ".join(error.split())[:200] or f"status {run.returncode}"
    return facts, failed


def read_facts(folder, names):
    """The facts.json of each preset in FOLDER/PRESET/, as build_facts
    leaves them; a preset without one did not configure."""
    facts, failed = {}, {}
    for name in names:
        path = os.path.join(folder, name, "facts.json")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as file:
                facts[name] = json.load(file)
        else:
            failed[name] = f"{path} is missing"
    return facts, failed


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


UNITS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
         "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
         "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
# The numbers below a hundred as the docs spell them, "no" for none:
# NUMBERS[n] is n in words.  A larger one the docs write in figures.
NUMBERS = UNITS + [TENS[tens] + ("-" + UNITS[units] if units else "")
                   for tens in range(2, 10) for units in range(10)]


def number_of(word):
    """The number that a word of the docs spells, or writes in figures;
    None for a word that is no number."""
    if word.isdigit():
        return int(word)
    return NUMBERS.index(word) if word in NUMBERS else None


def linux_targets(source):
    """The Linux targets that ship, by preset, with their names as the docs
    give them, from the table of targets, cmake/presets/targets.txt, and
    the system name from the presets made of it, which hold every target
    whether or not its toolchain is here; None for the system name of a
    preset that they lack."""
    path = os.path.join(source, "cmake", "presets", "targets.txt")
    columns, rows = None, []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            words = line.split()
            if words[:2] == ["#", "preset"]:
                columns = words[1:]
            elif words and not words[0].startswith("#"):
                values = line.split(None, len(columns) - 1) if columns else []
                if not columns or len(values) != len(columns):
                    raise SystemExit(f"{path}:{number}: a row without the header's columns")
                rows.append(dict(zip(columns, (value.strip() for value in values))))
    with open(os.path.join(source, "cmake", "presets", "linux.json"), encoding="utf-8") as file:
        variables = {preset["name"]: preset.get("cacheVariables", {})
                     for preset in json.load(file)["configurePresets"]}
    return {row["preset"]: {
        "system_name": variables.get(row["preset"], {}).get("CPACK_SYSTEM_NAME"),
        "rpm_architecture": "" if row["rpm"] == "-" else row["rpm"],
        "debian_architecture": row["debian"],
        "oci_platform": "" if row["oci"] == "-" else row["oci"]}
        for row in rows if row["ships"] == "yes"}


def listing_faults(texts, listing):
    """What the docs say of the listing's values, in words, against the
    values that the program prints."""
    header, values = listing.decode().split("\n", 1)
    values = [int(value) for value in values.split()]
    count = len(values)
    period = next(length for length in range(1, count + 1)
                  if all(values[i] == values[i % length] for i in range(count)))
    faults = []
    for path, text in texts.items():
        flat = re.sub(r"\s+", " ", re.sub(r"^\.\w+ ?", "", text, flags=re.MULTILINE))
        for said in re.findall(r"\b(\d+) values\b", flat):
            if int(said) != count:
                faults.append(f"{path}: says {said} values, but the program prints {count}")
        for said in re.findall(r"\bperiod (\d+)\b", flat):
            if int(said) != period:
                faults.append(f"{path}: says period {said}, but the values repeat every {period}")
        for low, high in re.findall(r"\brange from (\d+) to (\d+)\b", flat):
            if (int(low), int(high)) != (min(values), max(values)):
                faults.append(f"{path}: says the values range from {low} to {high}, but they "
                              f"range from {min(values)} to {max(values)}")
        # msvcrt writes each printf call in one piece, UCRT the header a
        # character at a time and its line end as one.
        for said in re.findall(r"\b(\d+) `printf` calls|\bthe (\d+) console writes|"
                               r"\bexactly (\d+) console writes on msvcrt", flat):
            said = int("".join(said))
            if said != count + 1:
                faults.append(f"{path}: says {said} printf calls, but the program makes "
                              f"{count + 1}, the header and a value each")
        for said in re.findall(r"\b(\d+) console writes in all under Wine|"
                               r"\band (\d+) on UCRT\b", flat):
            said = int("".join(said))
            if said != len(header) + 1 + count:
                faults.append(f"{path}: says {said} console writes on UCRT, but the header's "
                              f"characters, its line end and the values make "
                              f"{len(header) + 1 + count}")
        for said in re.findall(r"one console write per character, (\d+) in all", flat):
            if int(said) != len(listing):
                faults.append(f"{path}: says {said} characters, but the listing is "
                              f"{len(listing)}")
        for end, runs, start, last, again in re.findall(
                r"entries 0 to (\d+) are one period ([\w-]+) times, and entries (\d+) to (\d+) "
                r"are its first ([\w-]+) values again", flat):
            end, start, last = int(end), int(start), int(last)
            whole = count // period
            if (end, start, last) != (whole * period - 1, whole * period, count - 1) or \
                    number_of(runs) != whole or number_of(again) != count % period:
                faults.append(f"{path}: the entries' periods it states are not those of the "
                              f"program's {count} values, of period {period}")
    return faults


def facts_faults(texts, facts, complete, shipped, linux, packages, binaries):
    """The targets' names in the docs against the facts.json of each build:
    its system name in the packages' names, rpm's and Debian's names of its
    architecture, its OCI platform and its licences.  FACTS holds the builds
    that configured here; where every preset did (COMPLETE), every name in
    the docs must also be a build's.  SHIPPED are the package presets.
    LINUX holds the Linux targets that ship, as linux_targets gives them:
    the docs are held to their names whether or not they configured here,
    and the facts.json of each that did must agree with them.  PACKAGES
    finds the file names in the docs, and BINARIES are the Debian binary
    packages, as debian_packages gives them."""
    faults = []
    for name, value in linux.items():
        if value["system_name"] is None:
            faults.append(f"cmake/presets/linux.json: no preset {name}, which "
                          "cmake/presets/targets.txt names; cmake -P cmake/presets.cmake "
                          "writes the presets of the table")
            continue
        for key, wanted in value.items():
            if name in facts and (facts[name][key] or "") != wanted:
                faults.append(f"preset {name}: its build's facts.json gives its {key} as "
                              f"{facts[name][key]!r}, but cmake/presets/targets.txt as {wanted!r}")
    linux = {name: value for name, value in linux.items() if value["system_name"] is not None}
    made = [facts[name] for name in shipped if name in facts] + list(linux.values())
    systems = {value["system_name"] for value in list(facts.values()) + list(linux.values())}
    rpm = {value["rpm_architecture"] for value in made if value["rpm_architecture"]}
    debian = {value["debian_architecture"] for value in made if value["debian_architecture"]}
    oci = {value["oci_platform"] for value in made if value["oci_platform"]}
    licences = {value["licenses"] for value in facts.values()}
    for path, text in texts.items():
        flat = re.sub(r"\s+", " ", re.sub(r"^\.\w+ ?", "", text, flags=re.MULTILINE))
        for number, line in enumerate(text.split("\n"), 1):
            where = f"{path}:{number}"
            for name in packages.findall(line):
                named = [(systems, "system", re.fullmatch(
                             r"sequence-listing-[^-]+-(.+)\.(?:tar\.gz|zip)", name)),
                         (rpm, "rpm architecture", re.fullmatch(
                             r"sequence-listing-[^-]+-\d+\.([^.]+)\.rpm", name)),
                         (debian, "Debian architecture", re.fullmatch(
                             rf"(?:{'|'.join(map(re.escape, binaries))})_[^_]+_(.+)\.deb",
                             name))]
                for known, what, found in named:
                    # Only a Linux target's names are all known without
                    # every build.
                    if not found or not (complete or what != "system" or
                                         found.group(1).startswith("Linux-")):
                        continue
                    pattern = re.escape(found.group(1)).replace("ARCH", ".+")
                    if found.group(1) != "RPMARCH" and \
                            not any(re.fullmatch(pattern, value) for value in known):
                        faults.append(f"{where}: {name} names the {what} {found.group(1)}, "
                                      "which no build has")
                if name.endswith(".deb") and name.split("_")[0] not in binaries:
                    faults.append(f"{where}: {name} is of the package {name.split('_')[0]}, "
                                  "which debian/control does not make")
        # A list of architectures or platforms names every one that ships.
        lists = [(rpm, "rpm's names", [re.findall(r"`([^`]+)`", words) for words in re.findall(
                     r"RPMARCH is rpm's name for the architecture[^:]*: ((?:`[^`]+`(?:, )?)+)",
                     flat)]),
                 (oci, "OCI platforms", [re.findall(r"`([^`]+)`", words) for words in re.findall(
                     r"((?:`linux/[a-z0-9/]+`,? (?:and )?){2,})", flat)]),
                 (oci, "OCI platforms", [[first] + ["linux/" + rest
                                                    for rest in others.split(", ")[1:]]
                                         for first, others in re.findall(
                                             r"\b(linux/[a-z0-9/]+)((?:, [a-z0-9/]+)+)", flat)])]
        for known, what, found in lists:
            for words in found:
                listed = set(words)
                missing, extra = known - listed, listed - known
                if missing or extra:
                    faults.append(f"{path}: the {what} it lists, {', '.join(sorted(listed))}, are "
                                  f"not the builds', {', '.join(sorted(known))}")
        for expression in re.findall(r"`([A-Za-z0-9.+-]+(?: (?:AND|WITH) [A-Za-z0-9.+-]+)+)`",
                                     flat):
            if complete and expression not in licences:
                faults.append(f"{path}: the licences {expression} are no build's")
        # The oldest glibc that a dynamically linked program runs on.
        glibc = {value.get("glibc_minimum") for value in facts.values()} - {None}
        for stated in re.findall(r"\bglibc (?:symbol newer than |)(\d+\.\d+)\b|\bnewer than "
                                 r"(\d+\.\d+)", flat):
            stated = stated[0] or stated[1]
            if complete and stated not in glibc:
                faults.append(f"{path}: names glibc {stated}, but the builds' oldest glibc is "
                              f"{', '.join(sorted(glibc)) or 'none'}")
        for word in re.findall(r"\bon Linux on ([\w-]+) architectures|\bthe ([\w-]+) shipped "
                               r"Linux programs", flat):
            word = word[0] or word[1]
            if number_of(word) != len(linux):
                faults.append(f"{path}: says {word} Linux architectures, but {len(linux)} ship")
    # The README's targets table has a row for each shipped build.
    rows = [" ".join(cells) for _, cells in tables(texts["README.md"].split("\n"), "target")]
    for name in list(shipped) + [name for name in linux if name not in shipped]:
        value = facts.get(name) or linux.get(name)
        if value is None:
            continue
        wanted = [f"-{value['system_name']}."]
        if value["rpm_architecture"]:
            wanted.append(f".{value['rpm_architecture']}.rpm")
        for part in wanted:
            count = sum(1 for row in rows if part in row)
            if count != 1:
                faults.append(f"README.md: the targets table names {part} of preset {name} in "
                              f"{count} rows, expected 1")
        # The qemu that its row says it is tested under is its build's,
        # where its configure found one.
        emulator = {os.path.basename(word) for word in value.get("emulator") or []}
        emulator = {word for word in emulator if word.startswith("qemu-")}
        for row in rows:
            said = set(re.findall(r"`(qemu-[a-z0-9_-]+)`", row))
            if wanted[0] in row and emulator and said != emulator:
                faults.append(f"README.md: the targets table's row for preset {name} names "
                              f"{', '.join(sorted(said)) or 'no emulator'}, but its build "
                              f"runs its programs under {', '.join(sorted(emulator)) or 'none'}")
    return faults


# The kinds of package that a release ships, and the words in which the
# item of CHANGELOG.md's entry that says what ships names each.
CHANNELS = [
    ("linux", "the .tar.gz of each Linux architecture",
     r"\.tar\.gz for each Linux architecture\b"),
    ("rpm", "the RPMs", r"\bRPMs?\b"),
    ("deb", "the Debian package", r"\bDebian package\b"),
    ("dsc", "the Debian source package", r"\bsource package\b"),
    ("windows", "the .zip of each Windows", r"\.zip for each Windows\b"),
    ("wasm", "the .tar.gz of the WebAssembly module", r"\.tar\.gz of the WebAssembly module\b"),
    ("npm", "the npm package", r"\bnpm package\b"),
    ("oci", "the OCI image", r"\bOCI image\b"),
]
# The kind of package that a CPack generator makes for a system, as a
# package preset's facts.json names them.
GENERATOR_CHANNELS = [
    ("TGZ", r"Linux-.+", "linux"),
    ("RPM", r"Linux-.+", "rpm"),
    ("ZIP", r"win32|win64", "windows"),
    ("TGZ", r"wasm32-.+", "wasm"),
    ("External", r"wasm32-.+", "npm"),
]
# The kinds that the table of Linux targets and debian/control settle
# without any build; whether the others ship only their builds say.
SETTLED_CHANNELS = {"linux", "rpm", "deb", "dsc", "oci"}
# The changelog writes x86-64 where the preset linux-x86_64 writes x86_64,
# as the README does; every other architecture as its preset writes it.
CHANGELOG_ARCHITECTURES = {"x86_64": "x86-64"}


def changelog_faults(source, version, facts, complete, shipped, linux, debian):
    """CHANGELOG.md's entry for VERSION against what the release ships: its
    list of Linux architectures is the table's that ship, its list of
    RPMs' architectures the table's rpm column, and its item of what ships
    names each kind of package that ships, and none that does not.  The
    package presets (SHIPPED) ship what the generators in their builds'
    facts.json (FACTS) make, and the Linux targets (LINUX, as linux_targets
    gives them) their table's packages; where not every preset configured
    here (COMPLETE), a kind that no build here makes may yet ship.  DEBIAN
    is the source package and the binary packages, as debian_packages
    gives them."""
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as file:
        text = file.read()
    entry = re.search(rf"^## {re.escape(version)} - [^\n]*\n(.*?)(?=^## |\Z)", text,
                      re.MULTILINE | re.DOTALL)
    if not entry:
        return [f"CHANGELOG.md: no section headed ## {version} - DATE"]
    where = f"CHANGELOG.md, the entry of {version}"
    items = [" ".join(item.split())
             for item in re.split(r"^- ", entry.group(1), flags=re.MULTILINE)[1:]]
    faults = []
    architectures = {CHANGELOG_ARCHITECTURES.get(name, name)
                     for name in (preset.removeprefix("linux-") for preset in linux)}
    rpm = {value["rpm_architecture"] for value in linux.values() if value["rpm_architecture"]}
    lists = [(architectures, "Linux architectures",
              r"\bon Linux on ((?:[\w-]+, )*[\w-]+ and [\w-]+)"),
             (rpm, "RPMs' architectures", r"\bRPM of [^()]*\(([^()]+)\)")]
    for known, what, pattern in lists:
        found = [words for item in items for words in re.findall(pattern, item)]
        if known and not found:
            faults.append(f"{where}: lists no {what}, but {', '.join(sorted(known))} ship")
        for words in found:
            listed = set(re.split(r", and |, | and ", words))
            if listed != known:
                faults.append(f"{where}: the {what} it lists, {', '.join(sorted(listed))}, are "
                              f"not those that ship, {', '.join(sorted(known))}")

    made = set()
    for name in shipped:
        value = facts.get(name)
        for generator in (value["generators"] if value else []):
            kinds = {kind for maker, system, kind in GENERATOR_CHANNELS
                     if maker == generator and re.fullmatch(system, value["system_name"])}
            if not kinds:
                faults.append(f"preset {name}: its CPack generator {generator} for "
                              f"{value['system_name']} makes a kind of package that the "
                              "changelog's check does not know")
            made |= kinds
    made |= {"linux"} if linux else set()
    made |= {"rpm"} if rpm else set()
    # tools/debian.sh makes the source package with the binary ones.
    made |= {"deb", "dsc"} if debian[1] else set()
    if any(value["oci_platform"] for value in
           [facts[name] for name in shipped if name in facts] + list(linux.values())):
        made.add("oci")
    ships = [item for item in items if item.startswith("Ships ")]
    if len(ships) != 1:
        return faults + [f"{where}: {len(ships)} items say what ships, expected 1"]
    for kind, what, pattern in CHANNELS:
        said = re.search(pattern, ships[0])
        if kind in made and not said:
            faults.append(f"{where}: what ships does not name {what}, which ships")
        elif said and kind not in made and (complete or kind in SETTLED_CHANNELS):
            faults.append(f"{where}: what ships names {what}, which does not ship")
    return faults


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
    parser.add_argument("--facts", help="a folder that holds PRESET/facts.json for each "
                        "configure preset that configures here, rather than configuring them")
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
    if options.facts:
        facts, unconfigured = read_facts(options.facts, configure)
    else:
        with tempfile.TemporaryDirectory() as top:
            facts, unconfigured = build_facts(options.source, options.cmake, configure, top)

    debian = debian_packages(options.source)
    packages = package_name({value["name"] for value in facts.values()} |
                            {debian[0]} | set(debian[1]), debian[0])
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
                for package in packages.findall(line):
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

    # The targets' names and the listing's values, as the docs say them in
    # words.  A release was made here, so each of its package presets
    # configures here; a preset without its toolchain goes unchecked, saying
    # so.
    for name, why in sorted(unconfigured.items()):
        if shipped is not None and name in known.get("package", []):
            faults.append(f"preset {name} does not configure here: {why}")
        else:
            print(f"docs: the facts of preset {name} are not checked, since it does not "
                  f"configure here: {why}", file=sys.stderr)
    for name, value in sorted(facts.items()):
        if value["version"] != version:
            faults.append(f"preset {name}: its facts.json says version {value['version']}, "
                          f"but the project is {version}")
    linux = linux_targets(options.source)
    faults += facts_faults(texts, facts, not unconfigured, known.get("package", []), linux,
                           packages, debian[1])
    faults += changelog_faults(options.source, version, facts, not unconfigured,
                               known.get("package", []), linux, debian)
    faults += listing_faults(texts, listing)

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
    # A leg runs it, and every leg that runs it does so as a command of its
    # own, which fails the leg where the quick start does; quick_start
    # itself reads it from the README.
    legs = re.findall(r"^leg_[\w-]+\(\)\n\{\n(.*?)^\}", ci, re.MULTILINE | re.DOTALL)
    calls = [line for body in legs for line in body.split("\n")
             if re.search(r"\bquick_start\b(?!_)", line)]
    if not calls:
        faults.append(".ci/run: no leg runs the README's quick start")
    for line in calls:
        if not re.fullmatch(r"\tquick_start \S+", line):
            faults.append(f".ci/run: a leg runs the quick start other than as a command of "
                          f"its own, whose failure fails the leg: {line.strip()}")

    # Every package of a release in one row of the README's targets table,
    # and nothing else there.
    if shipped is not None:
        rows = [(number, packages.findall(" ".join(cells)))
                for number, cells in tables(readme.split("\n"), "target")]
        for name in shipped:
            if not re.search(r"\.(tar\.gz|tar|tgz|zip|deb|dsc|rpm)$", name) or \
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
