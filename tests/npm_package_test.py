#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the npm package that CPack's External generator makes in a WASI
build, the .tgz that the build's facts name under External: npm's one top
folder, package/, holding exactly package.json, the runner, the module,
the README and the notices, word for word; packed as the release packs an
archive (entries sorted, owned by root, dated by the source, folders and
programs 0755 and other files 0644, gzip without a name or time); a
package.json that names the package, its version and home page as the
facts do, its keywords, its licence, its files, node 18 and later, and the
runner as its command; the package's own README, not the project's, which
leads with npx and npm install, shows the commands for the package's own
file, the home page, and what the program prints and how it exits as the
program does; and the command, run by node, prints the listing with
status 1, with arguments too.

    npm_package_test.py --facts FACTS --golden FILE --notice PATH=SOURCE... -- NODE
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

import listing_test
import package_test

RUNNER = "sequence-listing.mjs"
SHIPPED = ["package.json", RUNNER, "sequence-listing.wasm", "README.md"]
KEYWORDS = ["webassembly", "wasi", "cli"]
# The program takes no options, and the README says that these print the
# listing too.
ARGUMENTS = [[], ["--help"], ["--version"]]
# What the README's source in doc/ holds that the build fills in or takes
# out: its licence comment, the version in file names and the home page.
UNFILLED = ["<!--", "VERSION", "@url@"]


def tar_faults(where, path, epoch):
    """What is wrong with the archive's bytes, against the release's way of
    packing, and what it holds outside npm's top folder."""
    with tarfile.open(path) as archive:
        members = archive.getmembers()
    # A source that knows no date of its own, as a copy of a checkout
    # without git's history, is dated by the build: every entry alike.
    if epoch is None and members:
        epoch = members[0].mtime
    # The runner and the module, which install(PROGRAMS) and
    # install(TARGETS) make executable, are 0755; every other file 0644.
    faults = package_test.canonical_faults(
        path, epoch, programs={f"package/{RUNNER}", "package/sequence-listing.wasm"})
    faults += [f"{where}: {member.name} lies outside package/" for member in members
               if not (member.name == "package" or member.name.startswith("package/"))]
    return faults


def manifest_faults(where, top, facts, shipped):
    """What is wrong with package.json, against the build's facts and what
    the package holds."""
    with open(os.path.join(top, "package.json"), encoding="utf-8") as file:
        manifest = json.load(file)
    wanted = {"name": facts["name"], "version": facts["version"], "homepage": facts["url"],
              "keywords": KEYWORDS, "license": facts["licenses"], "bin": {facts["name"]: RUNNER},
              "engines": {"node": ">=18"}}
    faults = [f"{where}: package.json's {key} is {manifest.get(key)!r}, not {value!r}"
              for key, value in wanted.items() if manifest.get(key) != value]
    listed = set(manifest.get("files", []))
    held = {os.path.relpath(path, "package") for path in shipped} - {"package.json"}
    if listed != held:
        faults.append(f"{where}: package.json's files are {sorted(listed)}, "
                      f"not what it holds, {sorted(held)}")
    with open(os.path.join(top, RUNNER), "rb") as file:
        if not file.readline() == b"#!/usr/bin/env node\n":
            faults.append(f"{where}: {RUNNER} does not start with #!/usr/bin/env node, "
                          "which npm's command needs")
    return faults


def readme_faults(where, top, facts, package, golden, status):
    """What is wrong with the package's README, against the facts, the
    package's file name, package.json, the golden listing and the status
    that the command exits with."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as file:
        text = file.read()
    with open(os.path.join(top, "package.json"), encoding="utf-8") as file:
        engines = json.load(file).get("engines", {}).get("node", "")
    with open(golden, encoding="utf-8") as file:
        header, values = file.read().split("\n", 1)
    name = facts["name"]
    faults = []
    # The project's README, which the archives carry, opens with its
    # licence comment; the package's own opens with the package's name.
    if not text.startswith(f"# {name}\n"):
        faults.append(f"{where}: README.md starts with {text.splitlines()[:1]}, not the "
                      f"package's heading, # {name}: it is not the package's own README")
    blocks = [block.splitlines() for block in
              re.findall(r"^```\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)]
    lead = [f"npx {name}", f"npm install -g {name}"]
    if blocks[:1] != [lead]:
        faults.append(f"{where}: README.md does not lead with {lead}, but with {blocks[:1]}")
    shown = {line for block in blocks for line in block}
    wanted = [f"npx --yes --offline ./{package}", f"npm install -g --offline ./{package}",
              f"{name} > numbers.txt || [ $? -eq {status} ]"]
    faults += [f"{where}: README.md does not show the command {command}"
               for command in wanted if command not in shown]
    if facts["url"] and f"<{facts['url']}>" not in text:
        faults.append(f"{where}: README.md does not name the home page, {facts['url']}")
    faults += [f"{where}: README.md holds {word}, which the build should have filled in or "
               "taken out" for word in UNFILLED if word in text]
    # Its prose as one line, as a sentence may break anywhere.
    flat = re.sub(r"\s+", " ", text)
    for said in re.findall(r"\bstatus (\d+)\b|\$\? -eq (\d+)", flat):
        said = int(said[0] or said[1])
        if said != status:
            faults.append(f"{where}: README.md says status {said}, but the command exits "
                          f"with {status}")
    said = re.findall(r"\bnode (\d+) or later\b", flat)
    if not said or any(f">={version}" != engines for version in said):
        faults.append(f"{where}: README.md names {said} as the oldest node that it needs, "
                      f"but package.json's engines ask for node {engines}")
    # The listing as it shows it: the header, then the first and the last
    # values around an ellipsis.
    values = values.split()
    found = re.search(rf"^{re.escape(header)}\n(\d+(?:  \d+)*)  \.\.\.  ((?:\d+  )+)$",
                      text, flags=re.MULTILINE)
    if not found:
        faults.append(f"{where}: README.md does not show the listing, {header!r} and values "
                      "around an ellipsis")
    else:
        first, last = found.group(1).split(), found.group(2).split()
        if first != values[:len(first)] or last != values[len(values) - len(last):]:
            faults.append(f"{where}: README.md shows the values {first} ... {last}, which are "
                          "not the listing's first and last")
    return faults


def main():
    arguments = sys.argv[1:]
    at = arguments.index("--") if "--" in arguments else len(arguments)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facts", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--notice", action="append", default=[])
    options = parser.parse_args(arguments[:at])
    node = arguments[at + 1:]
    with open(options.facts, encoding="utf-8") as file:
        facts = json.load(file)
    made = facts["packages"].get("External", [])
    if len(made) != 1 or not made[0].endswith(".tgz"):
        print(f"npm_package_test.py: {options.facts} names {made} as the External "
              "generator's files, not one .tgz", file=sys.stderr)
        return 1
    where = os.path.basename(made[0])
    shipped = [f"package/{name}" for name in SHIPPED]
    shipped += [notice.split("=", 1)[0] for notice in options.notice]
    faults = tar_faults(where, made[0], facts["source_date_epoch"])
    with tempfile.TemporaryDirectory() as top:
        package_test.unpack(made[0], top)
        faults += package_test.layout_faults(where, top, shipped)
        if not faults:
            faults += package_test.notice_faults(where, top, options.notice)
            faults += manifest_faults(where, os.path.join(top, "package"), facts, shipped)
            runner = os.path.join(top, "package", RUNNER)
            for words in ARGUMENTS:
                faults += listing_test.golden_faults(
                    f"{where}: program {' '.join(words)}".rstrip(), node + [runner] + words,
                    options.golden)
            status = subprocess.run(node + [runner], stdout=subprocess.DEVNULL,
                                    check=False).returncode
            faults += readme_faults(where, os.path.join(top, "package"), facts, where,
                                    options.golden, status)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
