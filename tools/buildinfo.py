#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Writes the record of how a release was built, in the form of Debian's
.buildinfo files (deb822): the distribution and its release, the build
architecture, the checksums of the release's files, and the exact version
of every Debian package that the build needs: those named, and all that
they depend on, as installed here.  Packages that merely happen to be on
the machine are left out, and nothing in it depends on the machine
otherwise: no host name, user, path or time but SOURCE_DATE_EPOCH.

    buildinfo.py --source NAME --version VERSION --epoch SECONDS
        --files FOLDER --packages PACKAGE...

Each PACKAGE is a Debian package's name, as PACKAGE:ARCH for another
architecture's.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import time

FIELDS = ["Package", "Architecture", "Version", "Multi-Arch", "Provides",
          "Pre-Depends", "Depends", "db:Status-Status"]


def installed():
    """Every installed package, as a dict of its fields, by name."""
    output = subprocess.run(
        ["dpkg-query", "-W", "-f", "\t".join(f"${{{field}}}" for field in FIELDS) + "\n"],
        check=True, capture_output=True, text=True).stdout
    packages = {}
    for line in output.splitlines():
        entry = dict(zip(FIELDS, line.split("\t")))
        if entry["db:Status-Status"] == "installed":
            packages.setdefault(entry["Package"], []).append(entry)
    return packages


def providers(packages):
    provided = {}
    for entries in packages.values():
        for entry in entries:
            for name in re.findall(r"([a-z0-9][a-z0-9+.-]*)", re.sub(r"\([^)]*\)", "", entry["Provides"])):
                provided.setdefault(name, []).append(entry)
    return provided


def resolve(atom, depender, packages, provided, native):
    """The installed package that one alternative of a dependency names, or
    None: of the architecture that it asks for, else the depender's, else
    any."""
    found = re.match(r"\s*([a-z0-9][a-z0-9+.-]*)(?::([a-z0-9-]+))?", atom)
    if not found:
        return None
    name, architecture = found.groups()
    candidates = packages.get(name, []) + provided.get(name, [])
    if architecture not in (None, "any", "native"):
        candidates = [entry for entry in candidates if entry["Architecture"] == architecture]
    elif architecture == "native":
        candidates = [entry for entry in candidates if entry["Architecture"] in (native, "all")]
    for wanted in (depender["Architecture"], native, "all"):
        for entry in candidates:
            if entry["Architecture"] == wanted:
                return entry
    return candidates[0] if candidates else None


def closure(roots, packages, native):
    """The named packages and everything they depend on, as installed."""
    provided = providers(packages)
    seen = {}
    queue = []
    for root in roots:
        name, _, architecture = root.partition(":")
        entries = [entry for entry in packages.get(name, [])
                   if entry["Architecture"] in ((architecture,) if architecture else (native, "all"))]
        if not entries:
            raise LookupError(f"{root} is not installed")
        queue.append(entries[0])
    while queue:
        entry = queue.pop()
        key = (entry["Package"], entry["Architecture"])
        if key in seen:
            continue
        seen[key] = entry
        for dependency in ",".join(filter(None, (entry["Pre-Depends"], entry["Depends"]))).split(","):
            for alternative in dependency.split("|"):
                found = resolve(alternative, entry, packages, provided, native)
                if found:
                    queue.append(found)
                    break
    return seen.values()


def listed(entry, native):
    foreign = entry["Architecture"] not in (native, "all")
    name = f"{entry['Package']}:{entry['Architecture']}" if foreign else entry["Package"]
    return f"{name} (= {entry['Version']})"


def os_release():
    values = {}
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            key, _, value = line.strip().partition("=")
            values[key] = value.strip('"')
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--packages", nargs="+", required=True)
    options = parser.parse_args()

    native = subprocess.run(["dpkg", "--print-architecture"], check=True,
                            capture_output=True, text=True).stdout.strip()
    release = os_release()
    try:
        needed = closure(options.packages, installed(), native)
    except LookupError as error:
        print(f"buildinfo.py: {error.args[0]}", file=sys.stderr)
        return 1
    depends = sorted(listed(entry, native) for entry in needed)

    checksums = []
    for name in sorted(os.listdir(options.files)):
        with open(os.path.join(options.files, name), "rb") as file:
            data = file.read()
        checksums.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}")
    fields = [
        ("Format", "1.0"),
        ("Source", options.source),
        ("Version", options.version),
        ("Checksums-Sha256", "\n" + "\n".join(checksums)),
        ("Build-Origin", release.get("NAME", "unknown")),
        ("Build-Distribution", release.get("VERSION_CODENAME", "unknown")),
        ("Build-Release", release.get("VERSION_ID", "unknown")),
        ("Build-Architecture", native),
        ("Build-Date", time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(options.epoch))),
        ("Installed-Build-Depends", "\n" + ",\n".join(f" {depend}" for depend in depends)),
    ]
    sys.stdout.write("".join(f"{name}:{'' if value.startswith(chr(10)) else ' '}{value}\n"
                             for name, value in fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
