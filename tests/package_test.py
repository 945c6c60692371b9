#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks what a build ships: the tree that cmake --install lays out, the
package that cpack makes or a .deb, and an RPM and what rpmlint says of
it.  In each, the program must print the exact listing with status 1.

    package_test.py install --cmake CMAKE --build DIR [--config CONFIG] COMMON...
        [-- EMULATOR...]
    package_test.py contents --package FILE [--field NAME=REGEX]... COMMON...
        [-- EMULATOR...]
    package_test.py rpm --package FILE --field NAME=REGEX... --listing PATH=MODE...
        --golden FILE --manual FILE --notice PATH=SOURCE... [-- EMULATOR...]
    package_test.py rpmlint --package FILE --rpmlint-config FILE

contents reads a .deb's control fields too, and checks that an archive
is in its canonical form: entries sorted, owned by root, dated by the
source, modes 0755 and 0644, no zip extra fields, no gzip name or time.  rpm checks the RPM's header
fields and its exact list of files with their modes, then installs it into
a scratch root of its own with rpm --root, which needs root (elsewhere it
skips that part and says so), and runs the program there.

COMMON is --golden FILE [--crlf] --program PATH --files PATH...
[--notice PATH=SOURCE]...: the files that must be there, no more and no
fewer, the program among them, and the notices among them, each the same
bytes as its source.
"""

import argparse
import copy
import gzip
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

import listing_test


def regular_files(top):
    """The regular files under a folder, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(folder, name), top)
                  for folder, _, names in os.walk(top) for name in names)


class UnsafeMember(tarfile.TarError):
    """An archive's member that would be unpacked outside its folder, or
    that is no file, folder or link."""


def inside(path, top):
    return os.path.commonpath([path, top]) == top


def safe_members(archive, top):
    """Yields the archive's members one at a time, each only once the
    members before it are on disk, so that a path through a link that an
    earlier member made is seen where it leads.  Refuses a member with an
    absolute name or a .. in it, a device or pipe, or a link that leads
    outside top; and drops set-id bits and write access for others."""
    for member in archive.getmembers():
        parts = member.name.split("/")
        if member.name.startswith("/") or os.path.isabs(member.name) or ".." in parts:
            raise UnsafeMember(f"{member.name}: an absolute name or one with ..")
        if not (member.isfile() or member.isdir() or member.issym() or member.islnk()):
            raise UnsafeMember(f"{member.name}: a device or pipe, not a file, folder or link")
        if not inside(os.path.realpath(os.path.join(top, member.name)), top):
            raise UnsafeMember(f"{member.name}: leads outside the folder")
        if member.issym() or member.islnk():
            base = os.path.dirname(member.name) if member.issym() else ""
            target = os.path.realpath(os.path.join(top, base, member.linkname))
            if os.path.isabs(member.linkname) or not inside(target, top):
                raise UnsafeMember(f"{member.name}: a link to {member.linkname}, "
                                   "outside the folder")
        member = copy.copy(member)
        member.mode &= 0o755
        yield member


def extract_tar(archive, into):
    """Unpacks a tar archive into a folder, refusing the members that would
    reach outside it.  A Python whose tarfile has filters (3.11.4 and later)
    applies its data filter as well, which also leaves the owner unset."""
    top = os.path.realpath(into)
    if hasattr(tarfile, "data_filter"):
        archive.extractall(top, members=safe_members(archive, top), filter="data")
    else:
        archive.extractall(top, members=safe_members(archive, top))


def unpack(package, into):
    """Unpacks a .tar.gz, .zip or .deb into a folder."""
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, into], check=True)
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(into)
    else:
        with tarfile.open(package) as archive:
            extract_tar(archive, into)


def layout_faults(where, top, expected):
    found = regular_files(top)
    faults = []
    for path in sorted(set(expected) - set(found)):
        faults.append(f"{where}: {path} is missing")
    for path in sorted(set(found) - set(expected)):
        faults.append(f"{where}: {path} should not be there")
    return faults


def notice_faults(where, top, notices):
    faults = []
    for notice in notices:
        path, source = notice.split("=", 1)
        with open(os.path.join(top, path), "rb") as shipped, \
                open(source, "rb") as expected:
            if shipped.read() != expected.read():
                faults.append(f"{where}: {path} is not the same as {source}")
    return faults


def link_faults(where, top, files):
    """Each relative link of a shipped README must lead to a file that the
    package holds."""
    faults = []
    for path in files:
        if os.path.basename(path) != "README.md":
            continue
        with open(os.path.join(top, path), encoding="utf-8") as file:
            text = file.read()
        for target in re.findall(r"\]\(([^)]*)\)", text):
            if ":" in target or target.startswith("#"):
                continue
            linked = os.path.join(os.path.dirname(path), target.split("#")[0])
            if not os.path.exists(os.path.join(top, linked)):
                faults.append(f"{where}: {path} links {target}, which is not there")
    return faults


def shipped_faults(where, top, options):
    faults = layout_faults(where, top, options.files)
    if not faults:
        faults = notice_faults(where, top, options.notice)
    if not faults:
        faults = link_faults(where, top, options.files)
    if not faults:
        program = os.path.join(top, options.program)
        faults = listing_test.golden_faults(f"{where}: program", options.emulator + [program],
                                            options.golden, options.crlf)
    return faults


def check_install(options):
    with tempfile.TemporaryDirectory() as prefix:
        config = ["--config", options.config] if options.config else []
        subprocess.run([options.cmake, "--install", options.build, *config,
                        "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        return shipped_faults("cmake --install", prefix, options)


def canonical_faults(package, epoch, programs=None):
    """What keeps an archive's bytes from depending on what it holds alone:
    its entries out of order, owned by anyone but root, dated otherwise
    than by the source (where its date is known), with modes other than
    0755 and 0644, or, in a zip, with extra fields; and gzip's name and
    time.  A tar's entries are sorted within each folder, a zip's by their
    whole names.  Where programs names a tar's programs, they alone of its
    files may be 0755 and the others must be 0644."""
    faults = []
    where = os.path.basename(package)
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            entries = archive.infolist()
        names = [entry.filename for entry in entries]
        if names != sorted(names):
            faults.append(f"{where}: its entries are not sorted by name: {names}")
        for entry in entries:
            mode = entry.external_attr >> 16
            wanted = {0o40755} if entry.is_dir() else {0o100755, 0o100644}
            if mode not in wanted or entry.create_system != 3:
                faults.append(f"{where}: {entry.filename} has the mode {oct(mode)} "
                              f"from system {entry.create_system}")
            if entry.extra:
                faults.append(f"{where}: {entry.filename} has extra fields {entry.extra!r}")
            # A zip's times have no zone and a resolution of two seconds.
            if epoch is not None and entry.date_time != \
                    time.gmtime(epoch - epoch % 2)[:6]:
                faults.append(f"{where}: {entry.filename} is dated {entry.date_time}, "
                              f"not by the source, {epoch}")
        return faults
    with open(package, "rb") as file:
        header = file.read(10)
    # gzip's flags, of which FNAME is 8, and its time, little-endian.
    if header[3] & 8 or header[4:8] != b"\0\0\0\0":
        faults.append(f"{where}: gzip kept the name or the time of what it packed")
    with tarfile.open(package) as archive:
        members = archive.getmembers()
    names = [member.name for member in members]
    if names != sorted(names, key=lambda name: name.split("/")):
        faults.append(f"{where}: its entries are not sorted by name: {names}")
    for member in members:
        if member.isdir() or programs is None:
            wanted = {0o755} if member.isdir() else {0o755, 0o644}
        else:
            wanted = {0o755} if member.name in programs else {0o644}
        if member.mode not in wanted:
            faults.append(f"{where}: {member.name} has the mode {oct(member.mode)}")
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
            faults.append(f"{where}: {member.name} is owned by {member.uname}:{member.gname} "
                          f"({member.uid}:{member.gid}), not root")
        if epoch is not None and member.mtime != epoch:
            faults.append(f"{where}: {member.name} is dated {member.mtime}, "
                          f"not by the source, {epoch}")
    return faults


def check_contents(options):
    faults = []
    if re.search(r"\.(tar\.gz|tgz|zip)$", options.package):
        faults += canonical_faults(options.package, options.epoch)
    if options.package.endswith(".deb"):
        for field in options.field:
            name, pattern = field.split("=", 1)
            value = subprocess.run(["dpkg-deb", "-f", options.package, name],
                                   check=True, stdout=subprocess.PIPE,
                                   text=True).stdout.strip()
            if not re.fullmatch(pattern, value, re.DOTALL):
                faults.append(f"{options.package}: field {name} is {value!r}, "
                              f"expected to match {pattern!r}")
    with tempfile.TemporaryDirectory() as top:
        unpack(options.package, top)
        faults += shipped_faults(os.path.basename(options.package), top, options)
    return faults


def own_home(home):
    """The environment with home as the user's home.  rpm opens a database in
    ~/.rpmdb, making it where there is none, even to read a package,
    rpmlint's spelling check writes its dictionaries to ~/.config, and
    chromium keeps its caches and settings there: so they run with a home
    of the test's own, which it removes afterwards, rather than writing
    into the home of whoever runs the tests."""
    return {**os.environ, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share")}


def rpm_query(package, query, env):
    return subprocess.run(["rpm", "-qp", "--queryformat", query, package], check=True,
                          stdout=subprocess.PIPE, text=True, env=env).stdout


def check_rpm(options):
    with tempfile.TemporaryDirectory() as home:
        return rpm_faults(options, own_home(home))


def rpm_faults(options, env):
    faults = []
    for field in options.field:
        name, pattern = field.split("=", 1)
        value = rpm_query(options.package, f"%{{{name}}}", env)
        if not re.fullmatch(pattern, value, re.DOTALL):
            faults.append(f"{options.package}: {name} is {value!r}, "
                          f"expected to match {pattern!r}")
    listed = rpm_query(options.package, "[%{FILENAMES}=%{FILEMODES:perms}\n]", env).split()
    if sorted(listed) != sorted(options.listing):
        faults.append(f"{options.package}: rpm -qlp lists {sorted(listed)}, "
                      f"expected {sorted(options.listing)}")
    if faults:
        return faults
    with tempfile.TemporaryDirectory() as root:
        if os.geteuid() == 0:
            subprocess.run(["rpm", "--root", root, "--initdb"], check=True, env=env)
            # The scratch root is on this machine, whatever architecture the
            # package is for; the program then runs under the emulator.
            subprocess.run(["rpm", "--root", root, "--nodeps", "--ignorearch", "--install",
                            options.package], check=True, env=env)
            where = f"{os.path.basename(options.package)} installed with rpm --root"
        else:
            print("installing with rpm --root needs root: the files are unpacked instead")
            with open(options.package, "rb") as package:
                unpacked = subprocess.run(["rpm2archive", "-"], stdin=package, env=env,
                                          stdout=subprocess.PIPE, check=True).stdout
            with tarfile.open(fileobj=io.BytesIO(unpacked)) as archive:
                extract_tar(archive, root)
            where = f"{os.path.basename(options.package)} unpacked"
        faults += notice_faults(where, root, options.notice)
        with gzip.open(os.path.join(root, "usr/share/man/man1/sequence-listing.1.gz")) as page, \
                open(options.manual, "rb") as manual:
            if page.read() != manual.read():
                faults.append(f"{where}: the manual page is not {options.manual}")
        faults += listing_test.golden_faults(
            f"{where}: program", options.emulator + [os.path.join(root, "usr/bin/sequence-listing")],
            options.golden)
    return faults


def check_rpmlint(options):
    # Only the missing signature may stand: a release is signed, if at all,
    # after it is made.
    with tempfile.TemporaryDirectory() as home:
        result = subprocess.run(["rpmlint", "-c", options.rpmlint_config, options.package],
                                capture_output=True, text=True, check=False,
                                env=own_home(home))
    print(result.stdout, end="")
    findings = [line for line in result.stdout.splitlines()
                if re.match(r"^\S+: [EW]: ", line) and ": E: no-signature" not in line]
    if "packages and 0 specfiles checked" not in result.stdout:
        findings.append(f"exit status {result.returncode}, no summary\n{result.stderr}")
    return [f"rpmlint: {finding}" for finding in findings]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=["install", "contents", "rpm", "rpmlint"])
    parser.add_argument("--cmake")
    parser.add_argument("--build")
    parser.add_argument("--config")
    parser.add_argument("--package")
    parser.add_argument("--facts", help="a build's facts.json, naming the package")
    parser.add_argument("--generator", help="the CPack generator whose package to check")
    parser.add_argument("--field", action="append", default=[])
    parser.add_argument("--golden")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--files", nargs="+", default=[])
    parser.add_argument("--notice", action="append", default=[])
    parser.add_argument("--listing", nargs="+", default=[])
    parser.add_argument("--manual")
    parser.add_argument("--rpmlint-config")
    arguments = sys.argv[1:]
    emulator = []
    if "--" in arguments:
        at = arguments.index("--")
        arguments, emulator = arguments[:at], arguments[at + 1:]
    options = parser.parse_args(arguments)
    options.emulator = emulator
    options.epoch = None
    if options.facts:
        # The one file that the generator made, as CPack names it in the
        # build's facts, whose name without its suffix is the top folder
        # that the other options call @TOP@.
        with open(options.facts, encoding="utf-8") as file:
            facts = json.load(file)
        found = facts["packages"].get(options.generator, [])
        # The date that CPack's archives are dated by, where it is known.
        options.epoch = facts.get("source_date_epoch")
        if options.epoch is None and os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
            options.epoch = int(os.environ["SOURCE_DATE_EPOCH"])
        if len(found) != 1:
            print(f"{options.facts}: CPack's {options.generator} generator made "
                  f"{len(found)} files, expected one: {' '.join(found)}", file=sys.stderr)
            return 1
        options.package = found[0]
        top = re.sub(r"\.(tar\.gz|zip|rpm|deb)$", "", os.path.basename(found[0]))
        for name in ("program", "files", "notice", "listing"):
            value = getattr(options, name)
            if isinstance(value, list):
                setattr(options, name, [item.replace("@TOP@", top) for item in value])
            elif value:
                setattr(options, name, value.replace("@TOP@", top))

    checks = {"install": check_install, "contents": check_contents,
              "rpm": check_rpm, "rpmlint": check_rpmlint}
    faults = checks[options.check](options)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
