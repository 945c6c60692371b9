#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Signs a small release with a throwaway key in a keyring of its own, and
checks that tools/signatures.sh accepts it as it is, with the key armoured
(with CRLF ends, a blank line first or an armour header too), binary, or
lying in the folder, and refuses it once one byte of a signed file has
changed, a signature is missing, another key is asked for, a file is
missing, a file is a link to a true copy outside the folder, a folder or
a fifo, or SHA256SUMS names a file outside the folder or "-"; that files
beside the release that SHA256SUMS does not name, of every kind, are named
a line each and pass, and hide no fault of the files that it does name;
that it names the fault of a key file that holds no key; and that a
partial download passes only with --partial, naming what is absent.  It
runs README.md's two ways of checking a download, with sqv and with gpg
--dearmor and gpgv, as written, in a copy of the release, and
tools/signatures.sh verify on what they leave there: the two must agree,
verify must name what the README's way left, and neither may make a GnuPG
home.  Where sqv is not installed it says so and exits 77, which CTest
counts as skipped.  The keyring and its agent are gone afterwards, however
the test ends.

    signature_test.py --signatures tools/signatures.sh
"""

import argparse
import contextlib
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

TARBALL = "sequence-listing-0.0.0-rc1.tar.gz"
RECORD = "sequence-listing-0.0.0-rc1.buildinfo"
ZIP = "sequence-listing-0.0.0-rc1-win32.zip"
BEGIN = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"
END = "-----END PGP PUBLIC KEY BLOCK-----\n"


def removed(function, path, info):
    """rmtree's error handler: what is gone already, as a socket that the
    agent removes as it ends may be, is no fault."""
    if not isinstance(info[1], FileNotFoundError):
        raise info[1]


@contextlib.contextmanager
def keyring():
    """A GnuPG home of the caller's own, whose agent is stopped and which is
    removed when the block ends, however it ends."""
    missing = [tool for tool in ("gpg", "gpgconf", "gpgv") if shutil.which(tool) is None]
    if missing:
        raise SystemExit(f"{os.path.basename(sys.argv[0])}: the test needs gpg, gpgconf and gpgv, "
                         f"and {', '.join(missing)} {'is' if len(missing) == 1 else 'are'} not "
                         "installed; tools/need.sh --tests dev installs them")
    # SIGTERM and SIGHUP end the test as SIGINT does, through the cleanup
    # below.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, frame: sys.exit(128 + number))
    # A short folder, since gpg-agent's socket lies in it and a socket's
    # path may be no longer than 107 bytes, which a long TMPDIR would pass.
    home = tempfile.mkdtemp(prefix="sl-gpg.", dir="/tmp")
    try:
        yield home
    finally:
        try:
            subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], check=False)
        finally:
            shutil.rmtree(home, onerror=removed)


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


def sign(home, signer, path):
    gpg(home, "--yes", "--armor", "--local-user", signer, "--detach-sign", "--output", path + ".asc", path)


def make_release(folder):
    os.makedirs(folder)
    for name, data in ((TARBALL, b"the source\n"), (ZIP, b"a zip\n"), (RECORD, b"the record\n")):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    write_sums(folder, sorted(os.listdir(folder)))


def write_sums(folder, names):
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as file:
        for name in names:
            path = os.path.join(folder, name)
            data = b""
            if os.path.isfile(path):
                with open(path, "rb") as read:
                    data = read.read()
            digest = hashlib.sha256(data)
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


def link_outside(name):
    """The file moved out of the folder, whole, and a link to it in its
    place."""
    def change(folder):
        outside = os.path.join(os.path.dirname(folder), name)
        os.rename(os.path.join(folder, name), outside)
        os.symlink(outside, os.path.join(folder, name))
    return change


def folder_named(name):
    def change(folder):
        os.remove(os.path.join(folder, name))
        os.mkdir(os.path.join(folder, name))
    return change


def fifo_named(name):
    """A fifo in place of a file that SHA256SUMS names, which a reader would
    wait on for ever."""
    def change(folder):
        os.remove(os.path.join(folder, name))
        os.mkfifo(os.path.join(folder, name))
    return change


# Files beside the release that SHA256SUMS does not name, of every kind, by
# name, and the name that signatures.sh gives each, quoted as bash's
# printf %q quotes it.
EXTRAS = {
    "install.sh": "install.sh",
    ".hidden": ".hidden",
    "notes for me.txt": "notes\\ for\\ me.txt",
    "line\nend": "$'line\\nend'",
    "old": "old",
    "pipe": "pipe",
    "latest": "latest",
    "gone": "gone",
}


def extras(folder):
    """Each of EXTRAS: plain files, a folder, a fifo, a link to a file of
    the release and a link to nothing."""
    for name in ("install.sh", ".hidden", "notes for me.txt", "line\nend"):
        add(name)(folder)
    os.mkdir(os.path.join(folder, "old"))
    os.mkfifo(os.path.join(folder, "pipe"))
    os.symlink(ZIP, os.path.join(folder, "latest"))
    os.symlink("/nonexistent/sequence-listing", os.path.join(folder, "gone"))


def both(*changes):
    def change(folder):
        for one in changes:
            one(folder)
    return change


def not_checked(name):
    """What signatures.sh says of a file that SHA256SUMS does not name."""
    return f"{name} is not checked, as SHA256SUMS does not name it"


def inside(name, key):
    """A key, by its name among the key files, copied into the release's
    folder as NAME and given from there."""
    return ("inside", name, key)


def rewrite_sums(rewrite):
    """SHA256SUMS rewritten, and signed anew by the signer, since
    signatures.sh refuses to sign such a list."""
    def change(folder):
        path = os.path.join(folder, "SHA256SUMS")
        with open(path, "rb") as file:
            data = file.read()
        with open(path, "wb") as file:
            file.write(rewrite(data))
        return "resign"
    return change


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def add_lines(*lines):
    return lambda data: data + "".join(line + "\n" for line in lines).encode()


# Lines that name files outside the folder, each with a checksum of its own.
OUTSIDE = [f"{'0' * 64}  ../victim.txt", f"{'1' * 64}  ..", f"{'2' * 64}  /etc/hostname"]


def fifo_sums(folder):
    """SHA256SUMS a pipe, which a reader would wait on for ever."""
    path = os.path.join(folder, "SHA256SUMS")
    os.remove(path)
    os.mkfifo(path)


def standard_input(folder):
    """A file named "-", and SHA256SUMS naming it with the checksum of empty
    input, which sha256sum -c finds when it reads "-" as standard input."""
    with open(os.path.join(folder, "-"), "w", encoding="utf-8") as file:
        file.write("not empty\n")
    return rewrite_sums(add_lines(hashlib.sha256(b"").hexdigest() + "  -"))(folder)


def partial_download(folder):
    """One archive with SHA256SUMS and its signature, as a user downloads it."""
    for name in os.listdir(folder):
        if name not in (ZIP, "SHA256SUMS", "SHA256SUMS.asc"):
            os.remove(os.path.join(folder, name))


def unchanged(folder):
    return None


def key_files(armoured):
    """Key files, by name, made of the signer's armoured public key: good ones,
    and ones that hold no key."""
    return {
        "signer": armoured,
        "signer, CRLF": armoured.replace("\n", "\r\n"),
        "signer, a blank line first": "\n" + armoured,
        "signer, an armour header": armoured.replace(BEGIN, BEGIN + "Comment: the test's\n", 1),
        "an empty file": "",
        "a text": "the maintainers' key\n",
        "armour around no base64": f"{BEGIN}\nnot base64!\n{END}",
        "armour around nothing": f"{BEGIN}\n{END}",
    }


# Each case changes a copy of the signed release and verifies it with a key
# (None for the checksums alone; one that inside() names is put into the
# folder and given from there) and options; whether it must pass, whether
# it must blame a signature, and texts that its output must hold, each on
# a line of its own.
CASES = [
    ("as signed", unchanged, "signer", [], True, False, ["every file that it names is here"]),
    ("as signed, a binary key", unchanged, "signer.gpg", [], True, False, ["a good signature"]),
    ("as signed, a key with CRLF ends", unchanged, "signer, CRLF", [], True, False, []),
    ("as signed, a key with a blank line first", unchanged, "signer, a blank line first", [],
     True, False, []),
    ("as signed, a key with an armour header", unchanged, "signer, an armour header", [], True, False, []),
    ("an empty key file", unchanged, "an empty file", [], False, False, ["is empty"]),
    ("a key file of text", unchanged, "a text", [], False, False, ["is neither armoured"]),
    ("a key file of armour around no base64", unchanged, "armour around no base64", [],
     False, False, ["are not base64"]),
    ("a key file of armour around nothing", unchanged, "armour around nothing", [],
     False, False, ["holds nothing"]),
    ("a byte of the tarball", flip_byte(TARBALL), "signer", [], False, True, []),
    ("a byte of SHA256SUMS", flip_byte("SHA256SUMS"), "signer", [], False, True, []),
    ("a byte of a package that SHA256SUMS covers", flip_byte(ZIP), "signer", [], False, False, [ZIP]),
    ("a byte of the tarball's signature", flip_byte(TARBALL + ".asc"), "signer", [], False, True, []),
    ("no signature of SHA256SUMS", remove("SHA256SUMS.asc"), "signer", [], False, False, []),
    ("no signature of the tarball", remove(TARBALL + ".asc"), "signer", [], False, False, []),
    ("another key", unchanged, "other", [], False, True, []),
    ("SHA256SUMS with CRLF ends", rewrite_sums(crlf), "signer", [], True, False,
     ["every file that it names is here"]),
    ("a file that SHA256SUMS does not name", add("install.sh"), "signer", [], True, False,
     [not_checked("install.sh"), "every file that it names is here"]),
    ("files of every kind that SHA256SUMS does not name", extras, "signer", [], True, False,
     [not_checked(shown) for shown in EXTRAS.values()]),
    ("the key in the folder", unchanged, inside("maintainers.asc", "signer"), [], True, False,
     [not_checked("maintainers.asc, the key given,"), "every file that it names is here"]),
    ("the key in the folder, a byte of a package", flip_byte(ZIP), inside("maintainers.asc", "signer"),
     [], False, False, [f"{ZIP}: FAILED", not_checked("maintainers.asc, the key given,")]),
    ("another key in the folder", unchanged, inside("maintainers.asc", "other"), [], False, True, []),
    ("a file not named, and one named missing", both(add("install.sh"), remove(ZIP)), "signer", [],
     False, False, [f"lacks: {ZIP}", not_checked("install.sh")]),
    ("a file not named, and a byte of a package", both(add("install.sh"), flip_byte(ZIP)), "signer",
     [], False, False, [f"{ZIP}: FAILED", not_checked("install.sh")]),
    ("a file not named, and a byte of SHA256SUMS", both(add("install.sh"), flip_byte("SHA256SUMS")),
     "signer", [], False, True, []),
    ("a fifo named like a file of it", fifo_named(ZIP), "signer", [], False, False, [f"{ZIP} is a fifo"]),
    ("a file that SHA256SUMS names, missing", remove(ZIP), "signer", [], False, False, [ZIP]),
    ("the tarball missing", remove(TARBALL), "signer", [], False, False,
     [f"lacks: {TARBALL}", f"{TARBALL}.asc is not checked"]),
    ("a link to a true copy outside the folder", link_outside(ZIP), "signer", [], False, False,
     [f"{ZIP} is a symbolic link"]),
    ("three names outside the folder", rewrite_sums(add_lines(*OUTSIDE)), "signer", [], False, False,
     OUTSIDE),
    ("a file -, listed with the checksum of empty input", standard_input, "signer", [], False, False,
     ["names -"]),
    ("a line in BSD's form", rewrite_sums(add_lines(f"SHA256 ({ZIP}) = {'0' * 64}")), "signer", [],
     False, False, ["is not a lowercase SHA-256"]),
    ("a SHA256SUMS longer than any release's", rewrite_sums(add_lines(*[f"{'0' * 64}  f{n}" for n in range(20000)])),
     "signer", [], False, False, ["more than the 1048576 that any real one could"]),
    ("a line longer than any of a release's", rewrite_sums(add_lines(f"{'0' * 64}  {'x' * 5000}")),
     "signer", [], False, False, ["longer than the 4096 bytes"]),
    ("SHA256SUMS a pipe", fifo_sums, None, [], False, False, ["is not a regular file"]),
    ("a partial download", partial_download, "signer", [], False, False, [f"{TARBALL}.asc is not checked"]),
    ("a partial download, --partial", partial_download, "signer", ["--partial"], True, False,
     ["SHA256SUMS is signed by that key"]),
    ("--partial, a changed file", flip_byte(ZIP), "signer", ["--partial"], False, False, [ZIP]),
    ("--partial, files not named", both(partial_download, extras), "signer", ["--partial"], True, False,
     [not_checked(shown) for shown in EXTRAS.values()] + ["SHA256SUMS is signed by that key"]),
    ("--partial, a fifo named like a file of it", fifo_named(ZIP), "signer", ["--partial"], False, False,
     [f"{ZIP} is a fifo"]),
    ("--partial, a link to a true copy outside the folder", link_outside(ZIP), "signer", ["--partial"],
     False, False, [f"{ZIP} is a symbolic link"]),
    ("--partial, a folder named like a file of it", folder_named(ZIP), "signer", ["--partial"],
     False, False, [f"{ZIP} is a directory"]),
    ("the checksums alone, as signed", unchanged, None, [], True, False,
     ["SHA256SUMS.asc", "no signature is checked"]),
    ("the checksums alone, a byte of the tarball", flip_byte(TARBALL), None, [], False, False, [TARBALL]),
    ("the checksums alone, --partial", partial_download, None, ["--partial"], True, False,
     ["no signature is checked"]),
    ("the checksums alone, files not named", extras, None, [], True, False,
     [not_checked(shown) for shown in EXTRAS.values()] + ["no signature is checked"]),
    ("the checksums alone, a file not named, and one named missing", both(add("install.sh"), remove(ZIP)),
     None, [], False, False, [f"lacks: {ZIP}", not_checked("install.sh")]),
    ("the checksums alone, a link to a true copy outside the folder", link_outside(ZIP), None, [],
     False, False, [f"{ZIP} is a symbolic link"]),
    ("the checksums alone, a fifo named like a file of it", fifo_named(ZIP), None, [], False, False,
     [f"{ZIP} is a fifo"]),
]


def check_output(case, output, passes, status, blames, texts):
    """The faults of one run's outcome."""
    faults = []
    if (status == 0) != passes:
        faults.append(f"status {status}, expected {'success' if passes else 'a refusal'}")
    if ("is not a good signature" in output) != blames:
        faults.append("it blames a signature" if not blames else "it blames no signature")
    lines = output.splitlines()
    for text in texts:
        if text not in output:
            faults.append(f"the output does not say {text!r}")
    for line in lines:
        held = [text for text in texts if text in line]
        if len(held) > 1:
            faults.append(f"one line holds {held!r}")
    return [f"{case}: {fault}:\n{output}" for fault in faults]


# README.md's ways of checking a download, by what each is found by in its
# block; each ends in the checksums, and the sqv way, since sqv is not on
# every machine that runs the test, only where sqv is installed.
WAYS = {"sqv": "sqv --keyring", "gpg --dearmor and gpgv": "gpg --dearmor"}
CHECKSUMS = "sha256sum -c --ignore-missing SHA256SUMS"


def readme_recipes(readme):
    """The README's blocks that check a download's signature and
    checksums, by way."""
    with open(readme, encoding="utf-8") as file:
        blocks = re.findall(r"^```\n(.*?)^```$", file.read(), re.M | re.S)
    recipes = {}
    for way, marker in WAYS.items():
        found = [block for block in blocks if marker in block]
        if len(found) != 1:
            raise SystemExit(f"{readme}: {len(found)} blocks that check with {way}, not one")
        if CHECKSUMS not in found[0]:
            raise SystemExit(f"{readme}: the block that checks with {way} does not run {CHECKSUMS}")
        recipes[way] = found[0]
    return recipes


# Each case changes a copy of the signed release, as a user downloaded it,
# beside which the user keeps the key file of that name; whether the
# README's way passes, which signatures.sh verify, with those options and
# the key in the folder, must agree with.
RECIPE_CASES = [
    ("as signed", unchanged, "signer", [], True),
    ("a key with CRLF ends", unchanged, "signer, CRLF", [], True),
    ("a key with a blank line first", unchanged, "signer, a blank line first", [], True),
    ("a key with an armour header", unchanged, "signer, an armour header", [], True),
    ("an empty key file", unchanged, "an empty file", [], False),
    ("a key file of text", unchanged, "a text", [], False),
    ("a key file of armour around no base64", unchanged, "armour around no base64", [], False),
    ("a key file of armour around nothing", unchanged, "armour around nothing", [], False),
    ("another key", unchanged, "other", [], False),
    ("a byte of SHA256SUMS", flip_byte("SHA256SUMS"), "signer", [], False),
    ("a byte of a package", flip_byte(ZIP), "signer", [], False),
    ("a file that SHA256SUMS does not name", add("install.sh"), "signer", [], True),
    ("a partial download", partial_download, "signer", ["--partial"], True),
    ("a partial download, a byte of its package", both(partial_download, flip_byte(ZIP)), "signer",
     ["--partial"], False),
]


def check_recipes(recipes, key_texts, signed, work, signatures):
    """Each of the README's ways, run as written in a copy of the release
    for each of RECIPE_CASES, then signatures.sh verify on what it left:
    the two agree; verify names each file that the README's way left
    there; and neither makes a GnuPG home.  They run as a user does, with
    no GNUPGHOME, so that gpg's home is HOME's .gnupg, in a HOME of the
    test's own, which must stay empty: gpg makes its default home where
    it is missing, but not one that GNUPGHOME names."""
    faults = []
    for way, recipe in recipes.items():
        for case, change, key, flags, passes in RECIPE_CASES:
            where = f"README.md's check with {way}, {case}"
            top = os.path.join(work, "recipe")
            folder = os.path.join(top, "release")
            home = os.path.join(top, "home")
            shutil.copytree(signed, folder)
            os.mkdir(home)
            change(folder)
            with open(os.path.join(folder, "maintainers.asc"), "w", encoding="utf-8", newline="") as file:
                file.write(key_texts[key])
            before = set(os.listdir(folder))
            env = {name: value for name, value in os.environ.items() if name != "GNUPGHOME"}
            env.update(HOME=home, LC_ALL="C.UTF-8")
            result = subprocess.run(["sh", "-c", recipe], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, check=False)
            output = result.stdout + result.stderr
            if (result.returncode == 0) != passes:
                faults.append(f"{where}: status {result.returncode}, expected "
                              f"{'success' if passes else 'a refusal'}:\n{output}")
            left = sorted({"maintainers.asc"} | (set(os.listdir(folder)) - before))
            verify = subprocess.run([signatures, "verify", *flags, os.path.join(folder, "maintainers.asc"),
                                     folder], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True, check=False)
            said = verify.stdout + verify.stderr
            if (verify.returncode == 0) != passes:
                faults.append(f"{where}: signatures.sh verify, on the folder that it left, exits "
                              f"{verify.returncode}, and the README's way {result.returncode}:\n{said}")
            elif passes:
                lines = said.splitlines()
                for name in left:
                    shown = name + (", the key given," if name == "maintainers.asc" else "")
                    if f"signatures.sh: {not_checked(shown)}" not in lines:
                        faults.append(f"{where}: signatures.sh verify does not name {name}, which "
                                      f"the README's way left in the folder:\n{said}")
            if os.listdir(home):
                faults.append(f"{where}: it wrote into HOME: {sorted(os.listdir(home))}")
            shutil.rmtree(top)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--signatures", required=True)
    options = parser.parse_args()
    readme = os.path.join(os.path.dirname(os.path.abspath(options.signatures)), "..", "README.md")
    recipes = readme_recipes(readme)
    # Without sqv the README's first way cannot be run here, and the test
    # says so rather than passing as if it had been.
    no_sqv = shutil.which("sqv") is None
    if no_sqv:
        del recipes["sqv"]
    faults = []
    with keyring() as home:
        env = {**os.environ, "GNUPGHOME": home}
        signer, signer_public = make_key(home, "signer")
        _, other_public = make_key(home, "other")
        with open(signer_public, encoding="utf-8") as file:
            key_texts = key_files(file.read())
        with open(other_public, encoding="utf-8") as file:
            key_texts["other"] = file.read()
        keys = {}
        for key, text in key_texts.items():
            keys[key] = os.path.join(home, f"key {len(keys)}")
            with open(keys[key], "w", encoding="utf-8", newline="") as file:
                file.write(text)
        keys["signer.gpg"] = os.path.join(home, "signer.gpg")
        with open(keys["signer.gpg"], "wb") as file:
            file.write(subprocess.run(["gpg", "--homedir", home, "--batch", "--export", signer],
                                      check=True, capture_output=True).stdout)
        keys["other"] = other_public
        signed = os.path.join(home, "release")
        make_release(signed)
        subprocess.run([options.signatures, "sign", signer, signed], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        for case, change, key, flags, passes, blames, texts in CASES:
            work = tempfile.mkdtemp(dir=home)
            copy = os.path.join(work, "release")
            shutil.copytree(signed, copy)
            if change(copy) == "resign":
                sign(home, signer, os.path.join(copy, "SHA256SUMS"))
            if key is None:
                command = [options.signatures, "checksums", *flags, copy]
            elif isinstance(key, tuple):
                _, name, given = key
                shutil.copy(keys[given], os.path.join(copy, name))
                command = [options.signatures, "verify", *flags, os.path.join(copy, name), copy]
            else:
                command = [options.signatures, "verify", *flags, keys[key], copy]
            # Standard input is empty, so that a script that hashes it as
            # the file "-" finds the empty input's checksum.
            result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True, check=False)
            faults += check_output(case, result.stdout + result.stderr, passes, result.returncode,
                                   blames, texts)
            shutil.rmtree(work)
        faults += check_recipes(recipes, key_texts, signed, home, options.signatures)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    if no_sqv:
        print(f"{os.path.basename(sys.argv[0])}: sqv is not installed, so README.md's check with sqv "
              "was not run; all else passed (Debian's sqv package brings it)", file=sys.stderr)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
