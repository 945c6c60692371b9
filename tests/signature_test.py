#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Signs a small release with a throwaway key in a keyring of its own, and
checks that tools/signatures.sh accepts it as it is, with the key armoured
or binary, and refuses it once one byte of a signed file has changed, a
signature is missing, another key is asked for, a file is missing or added,
or SHA256SUMS names a file outside the folder; and that a partial download
passes only with --partial, naming what is absent.  The keyring and its
agent are gone afterwards.

    signature_test.py --signatures tools/signatures.sh
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

TARBALL = "sequence-listing-0.0.0-rc1.tar.gz"
ZIP = "sequence-listing-0.0.0-rc1-win32.zip"


def gpg(home, *arguments):
    return subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", *arguments],
                          check=True, stdout=subprocess.PIPE, text=True).stdout


def make_key(home, name):
    """A key without a passphrase; returns its fingerprint and the file of
    its public key."""
    gpg(home, "--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>",
        "ed25519", "sign", "never")
    fingerprint = next(line.split(":")[9] for line in gpg(home, "--with-colons", "--list-keys", name)
                       .splitlines() if line.startswith("fpr:"))
    public = os.path.join(home, f"{name}.asc")
    with open(public, "w", encoding="utf-8") as file:
        file.write(gpg(home, "--armor", "--export", fingerprint))
    return fingerprint, public


def make_release(folder):
    os.makedirs(folder)
    for name, data in ((TARBALL, b"the source\n"), (ZIP, b"a zip\n"),
                       ("sequence-listing-0.0.0-rc1.buildinfo", b"the record\n")):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    write_sums(folder, sorted(os.listdir(folder)))


def write_sums(folder, names):
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
        for name in names:
            path = os.path.join(folder, name)
            digest = hashlib.sha256(open(path, "rb").read() if os.path.isfile(path) else b"")
            file.write(f"{digest.hexdigest()}  {name}\n")


def flip_byte(name):
    def change(folder):
        path = os.path.join(folder, name)
        with open(path, "r+b") as file:
            first = file.read(1)
            file.seek(0)
            file.write(bytes([first[0] ^ 1]))
    return change


def remove(name):
    return lambda folder: os.remove(os.path.join(folder, name))


def add(name):
    def change(folder):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n")
    return change


def name_outside(name):
    """A SHA256SUMS that names a file outside the folder, with its true
    checksum, signed anew by the signer."""
    def change(folder):
        with open(os.path.join(folder, "SHA256SUMS"), "a", encoding="utf-8") as file:
            file.write(f"{'0' * 64}  {name}\n")
        return "resign"
    return change


def partial_download(folder):
    """One archive with SHA256SUMS and its signature, as a user downloads it."""
    for name in os.listdir(folder):
        if name not in (ZIP, "SHA256SUMS", "SHA256SUMS.asc"):
            os.remove(os.path.join(folder, name))


def unchanged(folder):
    return None


# Each case changes a copy of the signed release and verifies it with a key
# (the signer's, armoured, unless said) and options; whether it must pass,
# and a text that its output must hold.
CASES = [
    ("as signed", unchanged, "signer", [], True, "every file that it names is here"),
    ("as signed, a binary key", unchanged, "signer.gpg", [], True, "a good signature"),
    ("a byte of the tarball", flip_byte(TARBALL), "signer", [], False, ""),
    ("a byte of SHA256SUMS", flip_byte("SHA256SUMS"), "signer", [], False, ""),
    ("a byte of a package that SHA256SUMS covers", flip_byte(ZIP), "signer", [], False, ""),
    ("a byte of the tarball's signature", flip_byte(TARBALL + ".asc"), "signer", [], False, ""),
    ("no signature of SHA256SUMS", remove("SHA256SUMS.asc"), "signer", [], False, ""),
    ("no signature of the tarball", remove(TARBALL + ".asc"), "signer", [], False, ""),
    ("another key", unchanged, "other", [], False, ""),
    ("a file that SHA256SUMS does not name", add("install.sh"), "signer", [], False, "install.sh"),
    ("a file that SHA256SUMS names, missing", remove(ZIP), "signer", [], False, ZIP),
    ("a name outside the folder", name_outside("../victim.txt"), "signer", [], False, "../victim.txt"),
    ("an absolute name", name_outside("/etc/hostname"), "signer", [], False, "/etc/hostname"),
    ("a partial download", partial_download, "signer", [], False, TARBALL),
    ("a partial download, --partial", partial_download, "signer", ["--partial"], True,
     "SHA256SUMS is signed by that key"),
    ("--partial, a changed file", flip_byte(ZIP), "signer", ["--partial"], False, ""),
    ("--partial, a file not named", add("install.sh"), "signer", ["--partial"], False, "install.sh"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--signatures", required=True)
    options = parser.parse_args()
    # A short folder, since gpg-agent's socket lies in it and a socket's
    # path may be no longer than 107 bytes, which a long TMPDIR would pass.
    home = tempfile.mkdtemp(prefix="sl-gpg.", dir="/tmp")
    faults = []
    try:
        os.chmod(home, 0o700)
        env = {**os.environ, "GNUPGHOME": home}
        signer, signer_public = make_key(home, "signer")
        _, other_public = make_key(home, "other")
        binary = os.path.join(home, "signer.gpg")
        with open(binary, "wb") as file:
            file.write(subprocess.run(["gpg", "--homedir", home, "--batch", "--export", signer],
                                      check=True, capture_output=True).stdout)
        keys = {"signer": signer_public, "signer.gpg": binary, "other": other_public}
        signed = os.path.join(home, "release")
        make_release(signed)
        subprocess.run([options.signatures, "sign", signer, signed], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        for case, change, key, flags, passes, text in CASES:
            copy = os.path.join(home, "copy")
            shutil.copytree(signed, copy)
            if change(copy) == "resign":
                # signatures.sh refuses to sign such a list, so gpg does.
                gpg(home, "--yes", "--armor", "--local-user", signer, "--detach-sign",
                    "--output", os.path.join(copy, "SHA256SUMS.asc"), os.path.join(copy, "SHA256SUMS"))
            result = subprocess.run([options.signatures, "verify", *flags, keys[key], copy],
                                    env=env, capture_output=True, text=True, check=False)
            output = result.stdout + result.stderr
            if (result.returncode == 0) != passes:
                faults.append(f"{case}: status {result.returncode}, expected "
                              f"{'success' if passes else 'a refusal'}:\n{output}")
            elif text not in output:
                faults.append(f"{case}: the output does not say {text!r}:\n{output}")
            shutil.rmtree(copy)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        shutil.rmtree(home, ignore_errors=True)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
