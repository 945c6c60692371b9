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

import package_test

RUNNER = "sequence-listing.mjs"
SHIPPED = ["package.json", RUNNER, "sequence-listing.wasm", "README.md"]


def tar_faults(where, path, epoch):
    """What is wrong with the archive's bytes, against the release's way of
    packing."""
    faults = []
    with open(path, "rb") as file:
        header = file.read(10)
    # gzip's flags (byte 3) hold FNAME, 0x08, where a name is stored, and
    # bytes 4 to 7 its time.
    if header[3] & 0x08 or header[4:8] != b"\0\0\0\0":
        faults.append(f"{where}: gzip stored a file name or time in it (gzip -n does not)")
    with tarfile.open(path) as archive:
        members = archive.getmembers()
    names = [member.name for member in members]
    # A source that knows no date of its own, as a copy of a checkout
    # without git's history, is dated by the build: every entry alike.
    if epoch is None and members:
        epoch = members[0].mtime
    if names != sorted(names):
        faults.append(f"{where}: its entries are not sorted by name: {names}")
    for member in members:
        if not (member.name == "package" or member.name.startswith("package/")):
            faults.append(f"{where}: {member.name} lies outside package/")
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
            faults.append(f"{where}: {member.name} is owned by {member.uname}:{member.gname}, "
                          f"{member.uid}:{member.gid}, not root")
        if member.mtime != epoch:
            faults.append(f"{where}: {member.name} is dated {member.mtime}, not the source's "
                          f"{epoch}")
        # The folder, the runner and the module, which install(PROGRAMS) and
        # install(TARGETS) make executable, are 0755; every other file 0644.
        program = member.isdir() or member.name in (f"package/{RUNNER}",
                                                    "package/sequence-listing.wasm")
        wanted = 0o755 if program else 0o644
        if member.mode != wanted:
            faults.append(f"{where}: {member.name} has mode {member.mode:o}, not {wanted:o}")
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
            faults += package_test.program_faults(where, node + [runner], options.golden, False)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
