#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Makes one drift at a time in a copy of the docs, each a fact that a doc
states going wrong, and checks that docs_test.py, which passes on the
docs as they are, fails on every one of them.

    docs_drift_test.py --source DIR --cmake CMAKE --program PROGRAM
                       --version VERSION --manual FILE [--release FOLDER]

With --release the drifts of the names that only a release settles are
tried too, with docs_test.py --release on that folder.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs_test  # noqa: E402

# Each drift: the file, a text in it, and what it becomes.
DRIFTS = [
    ("README.md", "the 200 values", "the 100 values"),
    ("MANUAL", "the first 200 values", "the first 199 values"),
    ("README.md", "with\nperiod 64", "with\nperiod 32"),
    ("README.md", "range from 0 to 251", "range from 0 to 255"),
    ("README.md", "the 201 `printf` calls", "the 200 `printf` calls"),
    ("README.md", "entries 192 to\n199", "entries 192 to\n198"),
    ("README.md", "one: 231\n", "one: 232\n"),
    ("doc/testing.md", "exactly 201 console", "exactly 202 console"),
    ("doc/testing.md", "and 231 on UCRT", "and 230 on UCRT"),
    ("doc/benchmark.md", "the 201 console writes", "the 200 console writes"),
    ("doc/benchmark.md", "per character, 940", "per character, 941"),
    (".ci/run", '\tquick_start "$copy"\n', '\t: quick_start "$copy"\n'),
    ("README.md", "940 bytes on Linux", "941 bytes on Linux"),
    ("README.md", "and 941 on Windows", "and 942 on Windows"),
    ("README.md", "static, on musl; 30 KB", "static, on musl; 90 KB"),
    ("README.md", "**always exits with status 1**", "**always exits with status 0**"),
    ("README.md", "[ $? -eq 1 ]", "[ $? -eq 0 ]"),
    ("README.md", "cmake --preset release &&", "cmake --preset Release &&"),
    ("README.md", "&& build/release/sequence-listing", "&& build/dev/sequence-listing"),
    ("README.md", "3  232  107  192", "3  232  170  192"),
    ("README.md", "tests/check.sh\n```", "tests/check.sh --install-only\n```"),
    ("MANUAL", "always exits with status 1", "always exits with status 0"),
    ("MANUAL", "3  232  107  192", "3  232  107  193"),
    ("MANUAL", "The listing is 940 bytes", "The listing is 950 bytes"),
    ("doc/testing.md", "| `sanitize` |", "| `sanitise` |"),
    ("doc/testing.md", "`listing.*`", "`listing.x*`"),
    ("doc/building.md", "`sanitize`", "`sanitise`"),
    ("CHANGELOG.md", "## @VERSION@ - ", "## 0.0.1 - "),
    ("CHANGELOG.md", "riscv64, mipsel and mips64el", "riscv64 and mipsel"),
    ("CHANGELOG.md", "Runs on Linux on x86-64,", "Runs on Linux on x86_64,"),
    ("CHANGELOG.md", "(x86_64, i686,\n  armv7hl, aarch64,", "(x86_64, i686,\n  aarch64,"),
    ("CHANGELOG.md", "Ships a .tar.gz for each Linux architecture; an RPM",
     "Ships an RPM"),
    ("CHANGELOG.md", "for x86-64, with its\n  source package;", "for x86-64;"),
    ("CHANGELOG.md", "; and an OCI image index of the static\n  musl programs.", "."),
    # The binary packages are debian/control's, a -dbgsym one for each
    # that is not Architecture: all.
    ("debian/control", "\nPackage: sequence-listing\n", "\nPackage: sequence-listing-tool\n"),
    ("debian/control", "Architecture: any", "Architecture: all"),
    ("README.md", "`sequence-listing-dbgsym_@VERSION@-1_amd64.deb`",
     "`sequence-listing-dbg_@VERSION@-1_amd64.deb`"),
]

# Each drift of a target's name, and the preset whose build's facts.json
# holds it, which must configure here for the drift to be tried.  A drift
# whose text is a pattern changes what it finds as the function says.
# @VERSION@ stands for the version that the test is given, the project's,
# which the package names in the docs carry.
BUILD_DRIFTS = [
    ("linux-armhf", "doc/packaging.md", "`armv7hl`", "`armhfp`"),
    ("linux-armhf", "README.md", "@VERSION@-1.armv7hl.rpm", "@VERSION@-1.armhfp.rpm"),
    ("linux-armhf", "README.md", "@VERSION@-Linux-armhf.tar.gz", "@VERSION@-Linux-armel.tar.gz"),
    ("linux-armhf", "README.md", "386, arm/v7,", "386, arm/v6,"),
    ("linux-armhf", "README.md", "under `qemu-arm-static`", "under `qemu-armhf-static`"),
    ("linux-armhf", "README.md", "MIT AND BSD-2-Clause AND GPL", "MIT AND BSD-3-Clause AND GPL"),
    ("linux-x86_64", "README.md", "@VERSION@-1_amd64.deb", "@VERSION@-1_x86_64.deb"),
    # However many ship, one fewer.
    ("linux-x86_64", "README.md", re.compile(r"on Linux on (\w+) architectures"),
     lambda found: f"on Linux on {docs_test.NUMBERS[docs_test.NUMBERS.index(found[1]) - 1]} "
     "architectures"),
    ("wasi", "doc/packaging.md", "VERSION-wasm32-wasi.tar.gz", "VERSION-wasm32-wasip1.tar.gz"),
    ("windows-x86_64", "README.md", "| `sequence-listing-@VERSION@-win64.zip` |", "| |"),
    ("windows-x86_64", "CHANGELOG.md", "; a .zip for each Windows;", ";"),
    ("wasi", "CHANGELOG.md", "module and an npm package of it;", "module;"),
]

# Each drift of a name that only a release settles, tried with --release.
RELEASE_DRIFTS = [
    ("README.md", "--offline ./sequence-listing-@VERSION@-npm.tgz",
     "--offline ./sequence-listing-@VERSION@.tgz"),
    ("README.md", ", and the npm package `sequence-listing-@VERSION@-npm.tgz`", ""),
    ("README.md", "and its source package `sequence-listing_@VERSION@-1.dsc` with", "with"),
    ("doc/releasing.md", "`sequence-listing-VERSION-oci.tar`",
     "`sequence-listing-VERSION-oci.tgz`"),
]

# docs_test.py reads CHANGELOG.md and debian/control, but not
# debian/changelog, which debian_test.py holds to CHANGELOG.md: the copy
# leaves it out, so that a drift of CHANGELOG.md is judged by docs_test.py
# alone.
COPIED = ["README.md", "CHANGELOG.md", "doc", "CMakePresets.json", "cmake/presets", ".ci",
          "debian/control", "tests/CMakeLists.txt", "tests/sequence_test.cpp"]


def versioned(item, version):
    """An item of a drift, with the version for @VERSION@ where it is text."""
    return item.replace("@VERSION@", version) if isinstance(item, str) else item


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--source", "--cmake", "--program", "--version", "--manual"):
        parser.add_argument(option, required=True)
    parser.add_argument("--release")
    options = parser.parse_args()
    faults = []
    with tempfile.TemporaryDirectory() as top:
        # The builds' facts, made once for every copy.
        configure = docs_test.presets(options.source, options.cmake)["configure"]
        facts, unconfigured = docs_test.build_facts(options.source, options.cmake, configure,
                                                    os.path.join(top, "facts"))

        def check(label, release=None):
            copy = os.path.join(top, label)
            given = ["--release", release] if release else \
                ["--version", options.version, "--manual", os.path.join(copy, "manual")]
            return subprocess.run(
                [sys.executable, os.path.join(options.source, "tests", "docs_test.py"),
                 "--source", copy, "--cmake", options.cmake, "--program", options.program,
                 "--facts", os.path.join(top, "facts")] + given,
                capture_output=True, text=True, check=False)

        def copy_of(label):
            copy = os.path.join(top, label)
            for path in COPIED:
                source = os.path.join(options.source, path)
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(copy, path))
                else:
                    os.makedirs(os.path.dirname(os.path.join(copy, path)), exist_ok=True)
                    shutil.copyfile(source, os.path.join(copy, path))
            shutil.copyfile(options.manual, os.path.join(copy, "manual"))
            return copy

        copy_of("as-is")
        result = check("as-is")
        if result.returncode != 0:
            faults.append(f"the docs as they are fail:\n{result.stderr}")
        if options.release:
            result = check("as-is", options.release)
            if result.returncode != 0:
                faults.append(f"the docs as they are fail with --release:\n{result.stderr}")
        # The docs test holds the docs to some of the builds' names only
        # where every preset configures, so the drifts of those names are
        # tried only there.
        # A row's qemu is held to the build's where its configure found one.
        drifts = [(None,) + drift for drift in DRIFTS]
        drifts += [(None,) + drift[1:] for drift in BUILD_DRIFTS if not unconfigured and
                   ("qemu-" not in str(drift[2]) or facts[drift[0]]["emulator"])]
        drifts += [(options.release,) + drift for drift in RELEASE_DRIFTS if options.release]
        if not options.release:
            print("docs_drift_test.py: the drifts that only a release settles are not tried, "
                  "since no --release is given", file=sys.stderr)
        for preset in unconfigured:
            print(f"docs_drift_test.py: the drifts of the targets' names are not tried, since "
                  f"preset {preset} does not configure here: {unconfigured[preset]}",
                  file=sys.stderr)
        for number, (release, path, old, new) in enumerate(drifts):
            old, new = versioned(old, options.version), versioned(new, options.version)
            copy = copy_of(str(number))
            target = os.path.join(copy, "manual" if path == "MANUAL" else path)
            with open(target, encoding="utf-8") as file:
                text = file.read()
            if isinstance(old, re.Pattern):
                found = old.search(text)
                if not found:
                    faults.append(f"{path}: nothing matches '{old.pattern}' to change")
                    continue
                old, new = found[0], new(found)
            if old not in text:
                faults.append(f"{path}: no '{old}' to change")
                continue
            with open(target, "w", encoding="utf-8") as file:
                file.write(text.replace(old, new, 1))
            if check(str(number), release).returncode == 0:
                faults.append(f"{path}: '{old}' made '{new}' passes"
                              + (" with --release" if release else ""))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
