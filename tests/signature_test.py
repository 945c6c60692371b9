#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Signs a small release with a throwaway key in a keyring of its own, and
checks that tools/signatures.sh accepts it as it is and refuses it once one
byte of a signed file has changed, a signature is missing, or another key
is asked for.  The keyring and its agent are gone afterwards.

    signature_test.py --signatures tools/signatures.sh
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

TARBALL = "sequence-listing-0.0.0.tar.gz"


def gpg(home, *arguments):
    return subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", *arguments],
                          check=True, capture_output=True, text=True).stdout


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
    for name, data in ((TARBALL, b"the source\n"), ("sequence-listing-0.0.0-win32.zip", b"a zip\n")):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
        for name in sorted(os.listdir(folder)):
            if name != "SHA256SUMS":
                with open(os.path.join(folder, name), "rb") as data:
                    file.write(f"{hashlib.sha256(data.read()).hexdigest()}  {name}\n")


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


# Each case changes a copy of the signed release; verifying it with the
# given key (the signer's unless said) must then fail.
CASES = {
    "a byte of the tarball": (flip_byte(TARBALL), "signer"),
    "a byte of SHA256SUMS": (flip_byte("SHA256SUMS"), "signer"),
    "a byte of a package that SHA256SUMS covers": (flip_byte("sequence-listing-0.0.0-win32.zip"), "signer"),
    "a byte of the tarball's signature": (flip_byte(TARBALL + ".asc"), "signer"),
    "no signature of SHA256SUMS": (remove("SHA256SUMS.asc"), "signer"),
    "no signature of the tarball": (remove(TARBALL + ".asc"), "signer"),
    "another key": (lambda folder: None, "other"),
}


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
        keys = {"signer": signer_public, "other": other_public}
        signed = os.path.join(home, "release")
        make_release(signed)
        subprocess.run(["sh", options.signatures, "sign", signer, signed], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        good = subprocess.run(["sh", options.signatures, "verify", signer_public, signed],
                              env=env, capture_output=True, text=True, check=False)
        if good.returncode != 0:
            faults.append(f"the signed release is refused:\n{good.stderr}")
        for case, (change, key) in CASES.items():
            copy = os.path.join(home, "copy")
            shutil.copytree(signed, copy)
            change(copy)
            result = subprocess.run(["sh", options.signatures, "verify", keys[key], copy],
                                    env=env, capture_output=True, text=True, check=False)
            if result.returncode == 0:
                faults.append(f"{case}: accepted, expected a refusal")
            shutil.rmtree(copy)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        shutil.rmtree(home, ignore_errors=True)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
