#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the build on platforms that this machine cannot run, as closely
as it allows: CMake configures the project for the platform with clang,
and each compile and link command that it would run is checked for the
flags it must have and those it must not, and is given to the compiler's
driver with -###, which prints the commands it would run, and warns of any
flag that it does not take, without needing the platform's headers or
libraries.

    platform_flags_test.py apple|clang-cl --source DIR

apple: clang for an Apple target, arm64-apple-macos11: GNU warnings, no
static link (Apple has no static C library), no -s.
clang-cl: clang-cl and lld-link for 32-bit Windows: MSVC's warnings, /Brepro
for the compiler and the linker, the static runtime, and no GNU flag.

It needs clang++, lld-link, llvm-lib and ninja on PATH.  clang-cl is the
clang driver under another name, which Debian ships in a package of one
clang version alone (clang-tools-14 on Debian 12, clang-tools-19 on Debian
13); so the check makes that name itself, a link to the clang that clang++
is, and runs on either release's own clang.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

PLATFORMS = {
    "apple": {
        "cmake": ["-DCMAKE_SYSTEM_NAME=Darwin", "-DCMAKE_CXX_COMPILER=clang++",
                  "-DCMAKE_CXX_COMPILER_TARGET=arm64-apple-macos11"],
        "compile": {"must": ["-Wall", "-Wconversion", "-ffile-prefix-map="],
                    "never": ["/W4"]},
        "link": {"must": [], "never": ["-static", "-s"]},
        # What the driver must never hand Apple's linker.
        "driver_never": ["-static", "crt0.o", "-s"],
    },
    "clang-cl": {
        "cmake": ["-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_SYSTEM_PROCESSOR=x86",
                  "-DCMAKE_LINKER=lld-link",
                  "-DCMAKE_AR=llvm-lib", "-DCMAKE_RC_COMPILER=llvm-rc",
                  "-DCMAKE_MT=llvm-mt",
                  "-DCMAKE_CXX_COMPILER_TARGET=i686-pc-windows-msvc"],
        "compile": {"must": ["/W4", "/Brepro", "-MT"],
                    "never": ["-Wall", "-Wextra", "-ffile-prefix-map="]},
        "link": {"must": ["/Brepro"], "never": ["-static", "-s"]},
        "driver_never": [],
    },
}


def clang_cl(folder):
    """A clang-cl in the folder: clang takes the driver's mode from the
    name that it runs under."""
    clang = shutil.which("clang++")
    if clang is None:
        sys.exit("platform_flags_test.py: no clang++ on PATH: install clang")
    link = os.path.join(folder, "bin", "clang-cl")
    os.makedirs(os.path.dirname(link))
    os.symlink(os.path.realpath(clang), link)
    return link


def commands(source, folder, platform):
    compiler = []
    if platform == "clang-cl":
        compiler = [f"-DCMAKE_CXX_COMPILER={clang_cl(folder)}"]
    subprocess.run(["cmake", "-S", source, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release",
                    # Without the platform's libraries CMake's checks
                    # cannot link a program.
                    "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY",
                    *PLATFORMS[platform]["cmake"], *compiler],
                   check=True, stdout=subprocess.DEVNULL)
    listed = subprocess.run(["ninja", "-C", folder, "-t", "commands",
                             "sequence-listing"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return [shlex.split(line) for line in listed.splitlines()]


def flag_faults(kind, words, expected):
    faults = [f"{kind} lacks {flag}: {shlex.join(words)}"
              for flag in expected["must"]
              if not any(word.startswith(flag) for word in words)]
    faults += [f"{kind} has {flag}: {shlex.join(words)}"
               for flag in expected["never"]
               if any(word == flag or (flag.endswith("=") and word.startswith(flag))
                      for word in words)]
    return faults


# What the driver says of the platform's files that this machine lacks,
# rather than of the flags.
MISSING_PLATFORM = ["-Wstdlibcxx-not-found"]


def driver_faults(words, folder, never):
    """Runs a clang command with -### and returns what its driver says
    against it.  The objects and libraries that a link takes are not built,
    so empty files stand for them."""
    for word in words[1:]:
        path = os.path.join(folder, word)
        if (word.endswith((".o", ".a", ".obj", ".lib")) and word[0] not in "-/"
                and not os.path.exists(path)):
            open(path, "wb").close()
    result = subprocess.run([words[0], "-###", *words[1:]], cwd=folder,
                            capture_output=True, text=True, check=False)
    faults = [f"{words[0]}: {line.strip()}" for line in result.stderr.splitlines()
              if ("warning:" in line or "error:" in line)
              and not any(known in line for known in MISSING_PLATFORM)]
    handed = [line for line in result.stderr.splitlines() if line.startswith(' "')]
    for line in handed:
        faults += [f"{words[0]} would run with {flag}: {line.strip()}"
                   for flag in never if flag in shlex.split(line)
                   or (flag.endswith(".o") and flag in line)]
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("platform", choices=PLATFORMS)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    platform = PLATFORMS[options.platform]

    faults = []
    with tempfile.TemporaryDirectory() as folder:
        checked = {"compile": 0, "link": 0}
        for words in commands(options.source, folder, options.platform):
            # A link that CMake wraps in a helper, or chains with &&, is the
            # part that starts with the linker or the driver.
            while words and words[0] in (":", "&&"):
                words = words[1:]
            if "--" in words and "vs_link_exe" in " ".join(words[:3]):
                words = words[words.index("--") + 1:]
            words = words[:words.index("&&")] if "&&" in words else words
            if not words or "clang" not in words[0] and "lld-link" not in words[0]:
                continue
            kind = "compile" if "-c" in words else "link"
            checked[kind] += 1
            faults += flag_faults(kind, words, platform[kind])
            if "clang" in words[0]:
                faults += driver_faults(words, folder, platform["driver_never"])
        faults += [f"no {kind} command to check" for kind, count in checked.items()
                   if count == 0]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
