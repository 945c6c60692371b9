#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks tools/need.sh.

    need_test.py --source DIR names
    need_test.py --source DIR locks

names: need.sh must refuse every name but a preset's, a CI leg's or a
script's, even one that a pattern of its table matches, and list the
names that there are; it must take those, and refuse a table whose row
names a pattern that matches none.  It must make each Linux target's rows
from the table of targets, cmake/presets/targets.txt, here one of the
test's own with presets made of it, and refuse a table whose row it
cannot read or whose preset is missing.  For debian it must list what
debian/control's Build-Depends name for a build without the tests, the
first choice of each relation, here one of the test's own.  Every case
runs with --list,
which installs nothing and needs no root.

locks: as root (else it exits 77, skipped), need.sh must wait for apt's
lists and archives locks, saying so once, and either go on once the lock
is free or fail, after NEED_LOCK_TIMEOUT seconds, naming the process that
holds it, without spinning.  The test holds each lock as apt does, with
an fcntl lock, in an apt of its own (APT_CONFIG) whose lists, downloads,
dpkg status and configuration lie in a temporary folder and which has no
sources, so that nothing is downloaded or installed; need.sh is given a
PATH without shellcheck, so that it has a package to install.
"""

import argparse
import fcntl
import fnmatch
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A name that a pattern of the table matches, or that a table row names,
# is not one that the project has.
REFUSED = [
    (["--list", "ci-clnag"], "ci-clnag"),                     # ci-*
    (["--list", "windows-i686-oops"], "windows-i686-oops"),   # windows-i686*
    (["--list", "--tests", "windows-typo"], "windows-typo"),  # test:windows-*
    (["--tests", "--list", "dev", "ci-clnag"], "ci-clnag"),   # one among good ones
    (["--list", "linux-*"], "linux-*"),                       # a pattern is no name
    (["--list", "test:dev"], "test:dev"),
]

# A name that the project has, and the names whose packages its list must
# hold, and more.
ACCEPTED = [
    (["--list", "ci-clang"], []),                           # a leg
    (["--list", "windows-i686"], []),                       # a preset
    (["--list", "--tests", "windows-i686"], ["windows-i686"]),
    (["--list", "rebuild"], []),                            # a script
    (["--list", "--tests", "release-check", "dev"], ["release-check"]),
]

# A table with one row changed or added, and what need.sh must say.
BROKEN_TABLES = [
    (" ci-format\n", " ci-formatt\n", "'ci-formatt'"),
    (" test:memcheck\n", " test:memchek\n", "'test:memchek'"),
    ("\n# need ", "\nshellcheck shellcheck\n# need ", "rows without three fields"),
]

# The first row of the table of targets changed, and what need.sh must say.
BROKEN_TARGETS = [
    (lambda row: row.split()[0], "fields, fewer than"),
    # A row whose presets were not made again.
    (lambda row: row.replace("linux-", "linux-renamed-", 1), "which is no preset"),
]

# A table of targets of the test's own, @HOST@ standing for this machine's
# processor; and for each case, the packages that need.sh must list and
# the patterns that none of them may match: a target of this machine's
# processor is built with its g++ and run natively, another's with the
# cross g++ that Debian names with - for _, under qemu-user; musl and the
# RPM tools come where the row asks.
OWN_TARGETS = """\
# preset   triplet            libc  glibc debian  musl                rpm    oci       qemu cpu ships what
linux-near @HOST@-linux-gnu   musl  -     nearby  @HOST@-linux-musl   near64 linux/nr  near -   yes   This machine's processor
linux-far  far_cpu-linux-gnu  glibc 2.34  faraway far_cpu-linux-musl  -      -         far  -   no    Another processor
"""
OWN_CASES = [
    (["--list", "linux-near"], {"musl-dev:nearby", "rpm"}, {"rpmlint", "qemu-user-static", "g++-*"}),
    (["--list", "--tests", "linux-near"], {"musl-dev:nearby", "rpm", "rpmlint"},
     {"qemu-user-static", "g++-*"}),
    (["--list", "linux-far"], {"g++-far-cpu-linux-gnu"}, {"musl-dev:*", "rpm*", "qemu-user-static"}),
    (["--list", "--tests", "linux-far"], {"g++-far-cpu-linux-gnu", "qemu-user-static"},
     {"musl-dev:*", "rpm*"}),
]

OWN_CONTROL = """\
# A comment, as debian/control may hold.
Source: own
Build-Depends:
 debhelper-compat (= 13),
 help2man (>= 1.0),
 first-choice | second-choice,
 native-tool:native,
 for-amd64 [amd64],
 only-for-tests <!nocheck>,

Package: own
Architecture: any
Description: the test's own
"""
CONTROL_WANTED = {"debhelper-compat", "help2man", "first-choice", "native-tool", "for-amd64"}
CONTROL_UNWANTED = {"second-choice", "only-for-tests", "native-tool:native"}


def run(need, arguments, **keywords):
    return subprocess.run([need, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **keywords)


def names(source, faults):
    need = os.path.join(source, "tools", "need.sh")
    listed = subprocess.run(["cmake", "--list-presets=all"], cwd=source, check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    presets = {line.split('"')[1] for line in listed.splitlines() if line.startswith('  "')}
    legs = subprocess.run(["bash", os.path.join(source, ".ci", "run"), "--legs"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.split()
    if not presets or not legs:
        faults.append("cmake lists no preset, or .ci/run no leg")
    existing = presets | {f"ci-{leg}" for leg in legs}

    for arguments, name in REFUSED:
        result = run(need, arguments)
        shown = " ".join(arguments)
        if result.returncode != 2:
            faults.append(f"need.sh {shown}: exited with {result.returncode}, not 2")
        if result.stdout:
            faults.append(f"need.sh {shown}: printed {result.stdout!r}")
        if f"'{name}'" not in result.stderr.split("\n", 1)[0]:
            faults.append(f"need.sh {shown}: does not name '{name}' first: {result.stderr!r}")
        words = set(result.stderr.split())
        if not existing <= words:
            faults.append(f"need.sh {shown}: does not list {sorted(existing - words)}")

    baseline = set(run(need, ["--list"]).stdout.split())
    for arguments, others in ACCEPTED:
        result = run(need, arguments)
        shown = " ".join(arguments)
        packages = set(result.stdout.split())
        if result.returncode != 0 or result.stderr:
            faults.append(f"need.sh {shown}: exited with {result.returncode}: {result.stderr!r}")
            continue
        less = baseline | set(run(need, ["--list", *others]).stdout.split())
        if not packages > less:
            faults.append(f"need.sh {shown}: lists {sorted(packages)}, not more than {sorted(less)}")

    with tempfile.TemporaryDirectory() as copy:
        for folder in ("tools", ".ci", "cmake"):
            shutil.copytree(os.path.join(source, folder), os.path.join(copy, folder),
                            symlinks=True)
        shutil.copy(os.path.join(source, "CMakePresets.json"), copy)
        table = os.path.join(copy, "tools", "needs.txt")
        with open(table, encoding="utf-8") as file:
            original = file.read()
        for old, new, named in BROKEN_TABLES:
            if old not in original:
                faults.append(f"tools/needs.txt: holds no {old.strip()!r} to change")
                continue
            with open(table, "w", encoding="utf-8") as file:
                file.write(original.replace(old, new, 1))
            result = run(os.path.join(copy, "tools", "need.sh"), ["--list", "dev"])
            if result.returncode == 0 or named not in result.stderr:
                faults.append(f"need.sh with {new.strip()!r} in its table: exited with "
                              f"{result.returncode}: {result.stderr!r}")
        with open(table, "w", encoding="utf-8") as file:
            file.write(original)

        targets = os.path.join(copy, "cmake", "presets", "targets.txt")
        with open(targets, encoding="utf-8") as file:
            lines = file.read().splitlines(keepends=True)
        first = next(number for number, line in enumerate(lines) if not line.startswith("#"))
        for change, named in BROKEN_TARGETS:
            changed = change(lines[first].rstrip("\n")) + "\n"
            with open(targets, "w", encoding="utf-8") as file:
                file.write("".join(lines[:first] + [changed] + lines[first + 1:]))
            result = run(os.path.join(copy, "tools", "need.sh"), ["--list", "dev"])
            if result.returncode == 0 or named not in result.stderr:
                faults.append(f"need.sh with {changed.strip()!r} in the table of targets: exited "
                              f"with {result.returncode}: {result.stderr!r}")

        with open(targets, "w", encoding="utf-8") as file:
            file.write(OWN_TARGETS.replace("@HOST@", os.uname().machine))
        subprocess.run(["cmake", "-P", os.path.join(copy, "cmake", "presets.cmake")], check=True)
        for arguments, wanted, unwanted in OWN_CASES:
            result = run(os.path.join(copy, "tools", "need.sh"), arguments)
            shown = " ".join(arguments)
            packages = set(result.stdout.split())
            if result.returncode != 0 or result.stderr:
                faults.append(f"need.sh {shown} with a table of the test's own: exited with "
                              f"{result.returncode}: {result.stderr!r}")
                continue
            for package in sorted(wanted - packages):
                faults.append(f"need.sh {shown}: does not list {package}: {sorted(packages)}")
            for pattern in sorted(unwanted):
                for package in fnmatch.filter(sorted(packages), pattern):
                    faults.append(f"need.sh {shown}: lists {package}, matching {pattern}")

        # The Debian build's needs are debian/control's, here one of the
        # test's own: the first choice of each relation that a build
        # without its tests needs.
        os.mkdir(os.path.join(copy, "debian"))
        with open(os.path.join(copy, "debian", "control"), "w", encoding="utf-8") as file:
            file.write(OWN_CONTROL)
        result = run(os.path.join(copy, "tools", "need.sh"), ["--list", "debian"])
        packages = set(result.stdout.split())
        if result.returncode != 0 or result.stderr:
            faults.append(f"need.sh --list debian with a debian/control of the test's own: "
                          f"exited with {result.returncode}: {result.stderr!r}")
        for package in sorted(CONTROL_WANTED - packages):
            faults.append(f"need.sh --list debian: does not list {package}: {sorted(packages)}")
        for package in sorted(CONTROL_UNWANTED & packages):
            faults.append(f"need.sh --list debian: lists {package}: {sorted(packages)}")


# Each lock, and what the test does once need.sh says that it waits for
# it: nothing, release it, or stop need.sh; NEED_LOCK_TIMEOUT.
LOCKS = [
    ("lists", None, 2),
    ("lists", "release", 60),
    ("lists", "SIGTERM", 60),
    ("archives", None, 1),
]


def apt_of_its_own(folder):
    """An APT_CONFIG whose every folder and file is in folder, and no sources."""
    for name in ("apt.conf.d", "sources.list.d", "state/lists/partial", "cache/archives/partial",
                 "log"):
        os.makedirs(os.path.join(folder, name))
    for name in ("sources.list", "status"):
        open(os.path.join(folder, name), "w", encoding="utf-8").close()
    config = os.path.join(folder, "apt.conf")
    with open(config, "w", encoding="utf-8") as file:
        for key, value in (("Dir::Etc::parts", "apt.conf.d/"), ("Dir::Etc::main", "main.conf"),
                           ("Dir::Etc::sourcelist", "sources.list"),
                           ("Dir::Etc::sourceparts", "sources.list.d/"),
                           ("Dir::State", "state/"), ("Dir::State::status", "status"),
                           ("Dir::Cache", "cache/"), ("Dir::Log", "log/")):
            file.write(f'{key} "{os.path.join(folder, value)}";\n')
    # apt-config must read this configuration and no other before apt-get
    # runs, or the test would reach the machine's own apt.
    environment = dict(os.environ, APT_CONFIG=config)
    keys = {"lists": "Dir::State::Lists/d", "archives": "Dir::Cache::Archives/d",
            "status": "Dir::State::status/f", "parts": "Dir::Etc::parts/d"}
    folders = {}
    for name, key in keys.items():
        value = subprocess.run(["apt-config", "shell", "X", key], env=environment, check=True,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
        folders[name] = value.removeprefix("X='").removesuffix("'")
        if not folders[name].startswith(folder + "/"):
            raise SystemExit(f"need_test.py: apt-config gives {key} as {value}, outside {folder}")
    return environment, folders


def without(folder, hidden):
    """A folder of links to every command on PATH but the one hidden."""
    os.mkdir(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(folder, name)
            if name != hidden and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return folder


def locks(source, faults):
    if os.geteuid() != 0:
        print("need_test.py: skipped: need.sh takes apt's locks only as root")
        sys.exit(77)
    need = os.path.join(source, "tools", "need.sh")
    with open("/proc/self/comm", encoding="utf-8") as file:
        holder = f"process {os.getpid()} ({file.read().strip()})"
    for which, then, timeout in LOCKS:
        case = f"{which} lock held" + (f", then {then}" if then else "")
        with tempfile.TemporaryDirectory() as folder:
            environment, folders = apt_of_its_own(os.path.join(folder, "apt"))
            environment.update(PATH=without(os.path.join(folder, "bin"), "shellcheck"),
                               NEED_LOCK_TIMEOUT=str(timeout))
            lock = os.path.join(folders[which], "lock")
            descriptor = os.open(lock, os.O_RDWR | os.O_CREAT, 0o640)
            try:
                fcntl.lockf(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                started = time.monotonic()
                with tempfile.TemporaryFile("w+", encoding="utf-8") as errors, \
                        subprocess.Popen([need, "ci-shell"], env=environment, text=True,
                                         stdout=subprocess.PIPE, stderr=errors) as process:
                    lines = []
                    for line in process.stdout:
                        lines.append(line)
                        # Once, at the first word of its wait.
                        if "waiting" not in line or any("waiting" in seen for seen in lines[:-1]):
                            continue
                        if then == "release":
                            os.close(descriptor)
                            descriptor = None
                        elif then:
                            process.send_signal(getattr(signal, then))
                    process.wait()
                    errors.seek(0)
                    result = subprocess.CompletedProcess(process.args, process.returncode,
                                                         "".join(lines), errors.read())
                elapsed = time.monotonic() - started
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
            finally:
                if descriptor is not None:
                    os.close(descriptor)
        output = f"{result.stdout}{result.stderr}"
        waits = [line for line in result.stdout.splitlines() if "waiting" in line]
        if len(waits) != 1 or lock not in waits[0] or holder not in waits[0]:
            faults.append(f"{case}: need.sh does not say once that {holder} holds {lock}: {output}")
        if "Could not get lock" in output:
            faults.append(f"{case}: need.sh let apt-get try the lock: {output}")
        if then == "release":
            # The wait ended and apt-get update ran, since the install
            # that follows it found nothing in an apt without sources.
            if result.returncode != 100 or "Unable to locate package shellcheck" not in output:
                faults.append(f"{case}: need.sh did not go on to apt-get install, status "
                              f"{result.returncode}: {output}")
            continue
        if then:
            number = getattr(signal, then)
            if result.returncode != 128 + number or f"interrupted by {then}" not in result.stderr:
                faults.append(f"{case}: need.sh did not end as {then} asks, status "
                              f"{result.returncode}: {output}")
            continue
        last = result.stderr.splitlines()[-1:] or [""]
        if result.returncode != 1 or lock not in last[0] or holder not in last[0]:
            faults.append(f"{case}: need.sh did not fail naming {lock} and {holder}, status "
                          f"{result.returncode}: {output}")
        if elapsed < timeout:
            faults.append(f"{case}: need.sh gave up after {elapsed:.1f} s, not {timeout}")
        # A wait that spins would take as much of the processor as the time
        # that it waits; one that sleeps, almost none.
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if used > elapsed - timeout / 2:
            faults.append(f"{case}: need.sh used {used:.1f} s of the processor in"
                          f" {elapsed:.1f} s, of which it waited {timeout}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("check", choices=("names", "locks"))
    options = parser.parse_args()
    faults = []
    {"names": names, "locks": locks}[options.check](os.path.abspath(options.source), faults)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"need_test.py {options.check}: every case passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
