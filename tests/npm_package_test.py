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
facts do, its licence, its files, node 18 and later, and the runner as its
command; and the command, run by node, prints the listing with status 1.

    npm_package_test.py --facts FACTS --golden FILE --notice PATH=SOURCE... -- NODE
"""

import argparse
import json
import os
import sys
import tarfile
import tempfile

import listing_test
import package_test

RUNNER = "sequence-listing.mjs"
SHIPPED = ["package.json", RUNNER, "sequence-listing.wasm", "README.md"]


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
              "license": facts["licenses"], "bin": {facts["name"]: RUNNER}, "engines": {"node": ">=18"}}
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
            faults += listing_test.golden_faults(f"{where}: program", node + [runner],
                                                 options.golden)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
