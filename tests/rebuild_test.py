#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Runs tools/rebuild.sh on small fake releases, signed with a throwaway
key, and checks that it judges what it is given before it installs or
builds anything: a forged record or tarball, a missing package, a path
that does not exist, a bad signature, a tarball whose folder is not of
the release's name, a record with a line longer than any real one, each
refused in its own words, naming the file; and that a release that checks gets past its checks,
saying which signatures it did not check: as far as installing what the
rebuild needs, or, where the rebuild's sandbox cannot be made, as in the
chroot of a package's build, where user namespaces are refused, as far as
saying so.  It runs a copy of tools/ whose need.sh, the first step of the
rebuild's work, only says that it was reached; nothing else in tools/ is
changed.  Each run must leave its temporary folder empty.

    rebuild_test.py --tools tools
"""

import argparse
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from signature_test import keyring, make_key, sign

NAME = "sequence-listing-0.0.0"
TARBALL = f"{NAME}.tar.gz"
RECORD = f"{NAME}.buildinfo"
DEB = "sequence-listing_0.0.0-1_amd64.deb"
REACHED = "need.sh: reached"
# What the scripts say where their sandbox cannot be made, once they have
# judged what they are given.
REFUSED = "rebuild.sh: cannot make the namespaces that it works in"
NEED = f"#!/bin/sh\necho '{REACHED}, for' \"$@\"\nexit 1\n"


def write_tarball(folder, top):
    data = b"project(sequence-listing)\n"
    with tarfile.open(os.path.join(folder, TARBALL), "w:gz") as tarball:
        member = tarfile.TarInfo(f"{top}/CMakeLists.txt")
        member.size = len(data)
        tarball.addfile(member, io.BytesIO(data))


def write_sums(folder):
    names = sorted(name for name in os.listdir(folder) if not name.startswith("SHA256SUMS"))
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
        for name in names:
            with open(os.path.join(folder, name), "rb") as data:
                file.write(f"{hashlib.sha256(data.read()).hexdigest()}  {name}\n")


def make_release(folder):
    """A release of a tarball holding one folder, a record, a package and
    SHA256SUMS, none of which is what a release holds but by its name."""
    os.makedirs(folder)
    write_tarball(folder, NAME)
    for name, text in ((RECORD, "Format: 1.0\nSource: sequence-listing\n"), (DEB, "a package\n")):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write(text)
    write_sums(folder)


def renamed(folder):
    """The tarball's folder of another version than the names of the
    release, its sums made again, as anyone who controls the folder can."""
    write_tarball(folder, "sequence-listing-9.9.9")
    write_sums(folder)


def long_record_line(folder):
    """A record with a line longer than any real one, its sums made again."""
    with open(os.path.join(folder, RECORD), "a", encoding="utf-8") as file:
        file.write(f"Environment: {'x' * 5000}\n")
    write_sums(folder)


def append(name, text):
    def change(folder):
        with open(os.path.join(folder, name), "a", encoding="utf-8") as file:
            file.write(text)
    return change


def remove(*names):
    def change(folder):
        for name in names:
            os.remove(os.path.join(folder, name))
    return change


def beside(folder):
    """A pipe, a folder and a file beside what SHA256SUMS names, as a
    download folder may hold: none is read."""
    os.mkfifo(os.path.join(folder, "a-pipe"))
    os.mkdir(os.path.join(folder, "a-folder"))
    with open(os.path.join(folder, "maintainers.asc"), "w", encoding="utf-8") as file:
        file.write("a key\n")


def unchanged(folder):
    return None


def folder_form(folder):
    return [folder]


def three_files(folder):
    return [os.path.join(folder, name) for name in (TARBALL, RECORD, "SHA256SUMS")]


def nowhere(folder):
    return [os.path.join(folder, "no-such-release")]


def dash_name(folder):
    """A name that begins with a dash, in the folder the script runs in."""
    return ["--", "-release"]


def tarball_alone(folder):
    return [os.path.join(folder, TARBALL)]


# Each case changes a copy of the signed release and runs the script on
# it, in the form that the second function gives, with a key (the signer's,
# the other's, or none); whether it must reach need.sh, and texts that its
# output must hold.
CASES = [
    ("as signed, no key", unchanged, folder_form, None, True,
     ["SHA256SUMS.asc", "not checked", "no signature is checked"]),
    ("as signed, the signer's key", unchanged, folder_form, "signer", True,
     [f"{TARBALL}: a good signature"]),
    ("unsigned, no key", remove("SHA256SUMS.asc", TARBALL + ".asc"), folder_form, None, True,
     ["no signature is checked"]),
    ("the three files, the signer's key", unchanged, three_files, "signer", True,
     [f"{TARBALL}: a good signature"]),
    ("a pipe, a folder and a file beside it", beside, folder_form, "signer", True,
     ["a-pipe is not checked", "a-folder is not checked", f"{TARBALL}: a good signature"]),
    ("another key", unchanged, folder_form, "other", False, ["is not a good signature"]),
    ("a forged record", append(RECORD, "Build-Architecture: forged\n"), folder_form, None, False,
     [f"{RECORD}: FAILED"]),
    ("a forged record, the signer's key", append(RECORD, "Build-Architecture: forged\n"), folder_form,
     "signer", False, [f"{RECORD}: FAILED"]),
    ("the three files, a forged record", append(RECORD, "Build-Architecture: forged\n"), three_files,
     None, False, [f"{RECORD}: FAILED"]),
    ("a forged tarball", append(TARBALL, "forged"), folder_form, None, False, [f"{TARBALL}: FAILED"]),
    ("a package missing", remove(DEB), folder_form, None, False, [f"lacks: {DEB}"]),
    ("a path that does not exist", unchanged, nowhere, None, False, ["no-such-release does not exist"]),
    ("the three files, the record missing", remove(RECORD), three_files, None, False,
     [f"{RECORD} does not exist"]),
    ("a name that begins with a dash, after --", unchanged, dash_name, None, False,
     ["-release does not exist"]),
    ("a file, not a folder", unchanged, tarball_alone, None, False, ["is not a folder"]),
    ("a tarball of another name", renamed, folder_form, None, False,
     [f"the release is named {NAME}", "its tarball holds sequence-listing-9.9.9/"]),
    ("a record line longer than any real one", long_record_line, folder_form, None, False,
     ["longer than the 4096 bytes"]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tools", required=True)
    options = parser.parse_args()
    faults = []
    with keyring() as home:
        env = {**os.environ, "GNUPGHOME": home}
        signer, signer_public = make_key(home, "signer")
        _, other_public = make_key(home, "other")
        keys = {"signer": signer_public, "other": other_public}
        # The tools, but a need.sh that only says that it was reached.
        tools = os.path.join(home, "checkout", "tools")
        shutil.copytree(options.tools, tools, symlinks=True)
        os.remove(os.path.join(tools, "need.sh"))
        with open(os.path.join(tools, "need.sh"), "w", encoding="utf-8") as file:
            file.write(NEED)
        os.chmod(os.path.join(tools, "need.sh"), 0o755)
        signed = os.path.join(home, "release")
        make_release(signed)
        for name in (TARBALL, "SHA256SUMS"):
            sign(home, signer, os.path.join(signed, name))
        for case, change, form, key, reaches, texts in CASES:
            work = tempfile.mkdtemp(dir=home)
            copy = os.path.join(work, "release")
            shutil.copytree(signed, copy)
            change(copy)
            temporary = os.path.join(work, "tmp")
            os.mkdir(temporary)
            command = [os.path.join(tools, "rebuild.sh"), *(["--key", keys[key]] if key else []),
                       *form(copy)]
            result = subprocess.run(command, cwd=work, env={**env, "TMPDIR": temporary},
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    check=False, timeout=120)
            output = result.stdout + result.stderr
            said = []
            if (REACHED in output or REFUSED in output) != reaches:
                said.append("it reached need.sh" if not reaches else "it did not reach need.sh")
            if result.returncode == 0:
                said.append("status 0")
            said += [f"the output does not say {text!r}" for text in texts if text not in output]
            if "differs" in output:
                said.append("it says that something differs")
            if os.listdir(temporary):
                said.append(f"it left {os.listdir(temporary)} in TMPDIR")
            faults += [f"{case}: {fault}:\n{output}" for fault in said]
            shutil.rmtree(work)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
