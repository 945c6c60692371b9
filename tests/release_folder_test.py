#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Runs the release command, and tools/debian.sh and tools/tarball.sh
beside it, with what each must refuse before it builds anything, and checks that it refuses
each, saying why, runs no CMake, and leaves the folder that the target
lies in as it was: a folder that is not new or empty, a link (named with
a slash too), a file, a name that ends in ".", a mount point, a folder
in a folder that it cannot write in, a path under a file and an empty
name; a name that begins with a dash, given after "--", is taken as the
folder.  Each refuses a TMPDIR that is missing, that it cannot write in
or whose path holds a space, naming TMPDIR.  The release refuses, with
status 2, a setting that its record could not carry or that is not the
project's, given with -D or in a record's Release-Settings.  In a tree
unpacked from a tarball, tools/tarball.sh refuses a MANIFEST that lists
a folder, a missing file or a path outside the tree.

With --builds, in a copy of the source tree, which must be a git
checkout, and with the release's packages and ninja installed: a default
folder that is not empty is refused once the version is known and before
any build, a source that does not compile fails the release with the
compiler's own message in its output, and a record's settings, with a -D
that gives one again, reach the configuring of the packages.

    release_folder_test.py --release tools/release.sh [--builds]
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile


class Top:
    """A case's folder, in which its target lies, with the folders of its
    own that the release's command is run under: a TMPDIR, the mounts it
    sees (root's command runs in a mount namespace of its own, so that they
    end with it) and the folder it is run from."""

    def __init__(self, path):
        self.path = path
        os.mkdir(path)
        self.cwd = path
        self.tmp = self.folder("tmp")
        self.environment = {"TMPDIR": self.tmp}
        self.mounts = []
        self.read_only_folders = []

    def folder(self, name, files=()):
        path = os.path.join(self.path, name)
        os.mkdir(path)
        for file in files:
            with open(os.path.join(path, file), "w", encoding="utf-8") as stream:
                stream.write("a user's own file\n")
        return path

    def file(self, name):
        path = os.path.join(self.path, name)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("not a folder\n")
        return path

    def read_only(self, name):
        """A folder that the command cannot write in: root writes whatever
        a folder's modes say, so for root it is a read-only file system."""
        path = self.folder(name)
        if os.geteuid() == 0:
            self.mounts.append((path, "ro"))
        else:
            os.chmod(path, 0o555)
            self.read_only_folders.append(path)
        return path

    def mount_point(self, name):
        """An empty mount point, where the command can be given one; for
        others, one of the system's, /proc, which every Linux root has
        mounted (in a build root, "/" may be none)."""
        if os.geteuid() != 0:
            if not os.path.ismount("/proc"):
                raise SystemExit("release_folder_test: /proc is not a mount point, and only "
                                 "root may make one")
            return "/proc"
        path = self.folder(name)
        self.mounts.append((path, "rw"))
        return path

    def writable_again(self):
        for path in self.read_only_folders:
            os.chmod(path, 0o755)

    def command(self, arguments):
        if not self.mounts:
            return arguments
        script = ('while [ "$1" != -- ]; do mount -t tmpfs -o "$2" tmpfs "$1" || exit; '
                  'shift 2; done; shift; exec "$@"')
        mounts = [part for mount in self.mounts for part in mount]
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                *mounts, "--", *arguments]


def refusal(what, target):
    return f"refusing to write {what} into {target}: "


def users_files(top, what):
    target = top.folder("release", ["notes.txt"])
    return [target], refusal(what, target) + "it is not empty; it holds: notes.txt"


def hidden_file(top, what):
    target = top.folder("release", [".profile"])
    return [target], refusal(what, target) + "it is not empty; it holds: .profile"


def earlier_release(top, what):
    target = top.folder("release", ["SHA256SUMS", "sequence-listing-0.tar.gz"])
    return [target], refusal(what, target) + "it is not empty"


def name_with_newline(top, what):
    target = top.folder("release", ["SHA256SUMS\nnotes.txt"])
    return [target], refusal(what, target) + "it is not empty; it holds: 'SHA256SUMS'$'\\n''notes.txt'"


def a_file(top, what):
    target = top.file("a-file")
    return [target], refusal(what, target) + "it is not a folder"


def a_link(top, what, slash=""):
    top.folder("elsewhere")
    target = os.path.join(top.path, "link")
    os.symlink("elsewhere", target)
    return [target + slash], refusal(what, target) + "it is a link"


def a_link_with_slash(top, what):
    return a_link(top, what, "/")


def a_dangling_link(top, what):
    top.file("notes.txt")
    target = os.path.join(top.path, "release")
    os.symlink("notes.txt/none", target)
    return [target], refusal(what, target) + "it is a link"


def the_current_folder(top, what):
    top.cwd = top.folder("empty")
    return ["."], refusal(what, os.path.join(top.cwd, ".")) + "it ends in . or .."


def a_mount_point(top, what):
    target = top.mount_point("mounted")
    return [target], refusal(what, target) + "it is a mount point"


def in_a_read_only_folder(top, what):
    above = top.read_only("read-only")
    target = os.path.join(above, "release")
    return [target], refusal(what, target) + f"this user cannot write in {above}"


def under_a_file(top, what):
    above = top.file("a-file")
    target = os.path.join(above, "release")
    return [target], refusal(what, target) + f"{above} is not a folder"


def an_empty_name(top, what):
    return [""], refusal(what, "''") + "an empty name names no folder"


def a_name_with_a_dash(top, what):
    target = top.folder("-x y", ["notes.txt"])
    return ["--", "-x y"], refusal(what, target) + "it is not empty; it holds: notes.txt"


def tmpdir(top, path, why):
    top.environment["TMPDIR"] = path
    return [os.path.join(top.path, "release")], \
        f"refusing to make the work folder in TMPDIR, {path}: {why}"


def tmpdir_missing(top, what):
    return tmpdir(top, os.path.join(top.path, "missing"), "there is no such folder")


def tmpdir_read_only(top, what):
    return tmpdir(top, top.read_only("read-only"), "this user cannot write in it")


def tmpdir_with_a_space(top, what):
    return tmpdir(top, top.folder("a b"), "its path holds a space")


def setting(value, why):
    def make(top, what):
        return ["-D", value, os.path.join(top.path, "release")], why, 2
    return make


def record(lines, why):
    """A record whose Release-Settings field holds the lines."""
    def make(top, what):
        path = os.path.join(top.path, "sequence-listing-0.0.0.buildinfo")
        with open(path, "w", encoding="utf-8") as file:
            file.write("Format: 1.0\nSource: sequence-listing\nRelease-Settings:\n")
            file.write("".join(f" {line}\n" for line in lines))
            file.write("Build-Architecture: amd64\n")
        return ["--settings-of", path, os.path.join(top.path, "release")], why, 2
    return make


def missing_record(top, what):
    path = os.path.join(top.path, "missing.buildinfo")
    return ["--settings-of", path, os.path.join(top.path, "release")], \
        f"--settings-of {path}: no such file", 2


def signing(writable):
    """--sign with a key that its GNUPGHOME, a folder of the case's own
    beside the target's, does not hold, or a GNUPGHOME that cannot be
    written: refused before anything is built."""
    def make(top, what):
        if writable:
            home = os.path.join(os.path.dirname(top.path), "gnupg")
            os.mkdir(home, 0o700)
            why = "nobody@example.org cannot sign here"
        else:
            home = top.read_only("gnupg")
            why = f"gpg cannot write in GNUPGHOME, {home}, so it cannot sign"
        top.environment["GNUPGHOME"] = home
        return ["--sign", "nobody@example.org", os.path.join(top.path, "release")], why
    return make


SIGN_CASES = [signing(True), signing(False)]
SANDBOXED = set(SIGN_CASES)
FOREIGN = "a release takes the project's own settings, SEQUENCE_LISTING_NAME=VALUE"
UNCARRIED = "a value that the record cannot carry"
# The settings that the release's record could not carry, or that are not
# the project's, refused with status 2, as a wrong usage is.
SETTING_CASES = {
    "a setting that is not the project's": setting("CMAKE_BUILD_TYPE=Debug", FOREIGN),
    "a setting whose name is not capitals": setting("SEQUENCE_LISTING_url=x", UNCARRIED),
    "a setting's value with a control character": setting("SEQUENCE_LISTING_URL=a\x01b",
                                                           UNCARRIED),
    "a setting's value with a carriage return": setting("SEQUENCE_LISTING_URL=a\r", UNCARRIED),
    "a setting's value with a blank at its end": setting("SEQUENCE_LISTING_URL=a ", UNCARRIED),
    "a maintainer without an address": setting("SEQUENCE_LISTING_MAINTAINER=A Name",
                                               "must read 'Name <address>'"),
    "a home page without a scheme": setting("SEQUENCE_LISTING_URL=example.org/x",
                                            "must be a URL with a scheme and a host"),
    "a key that cannot sign": SIGN_CASES[0],
    "a GNUPGHOME that cannot be written": SIGN_CASES[1],
    "a record that is missing": missing_record,
    "a record with a setting that is not the project's":
        record(["SEQUENCE_LISTING_URL=https://example.org/",
                "CMAKE_CXX_COMPILER_LAUNCHER=/bin/false"], FOREIGN),
}


# Each case makes what the command is given in a folder of its own, and
# gives the arguments that name it and the refusal that the output must
# hold, for the release or the Debian packages, and the status where it is
# not 1.
FOLDER_CASES = {
    "a folder with a user's file": users_files,
    "a folder with only a hidden file": hidden_file,
    "a folder with an earlier release": earlier_release,
    "a folder with a file whose name holds a newline": name_with_newline,
    "a file": a_file,
    "a link to a folder": a_link,
    "a link to a folder, named with a slash": a_link_with_slash,
    "a link that leads nowhere": a_dangling_link,
    "the current folder, named .": the_current_folder,
    "a mount point": a_mount_point,
    "a folder in a folder that it cannot write in": in_a_read_only_folder,
    "a path under a file": under_a_file,
    "an empty name": an_empty_name,
    "a name that begins with a dash, after --": a_name_with_a_dash,
}
def apt_cache(top, path, why):
    """A cache of Debian roots' packages, which the sandbox judges before
    it binds it, with status 2."""
    top.environment["SEQUENCE_LISTING_APT_CACHE"] = path
    return [os.path.join(top.path, "release")], \
        f"SEQUENCE_LISTING_APT_CACHE is '{path}', the packages' cache of Debian roots, " \
        f"but {why}", 2


def apt_cache_relative(top, what):
    top.folder("apt-cache")
    return apt_cache(top, "apt-cache", "it is no absolute path")


def apt_cache_link(top, what):
    link = os.path.join(top.path, "apt-cache")
    os.symlink(top.folder("elsewhere"), link)
    return apt_cache(top, link, "it is no folder")


def apt_cache_missing(top, what):
    return apt_cache(top, os.path.join(top.path, "missing"), "it is no folder")


APT_CACHE_CASES = {
    "a package cache named by a relative path": apt_cache_relative,
    "a package cache that is a link": apt_cache_link,
    "a package cache that is missing": apt_cache_missing,
}
# What the sandbox judges, which only a sandbox that can be made reaches.
SANDBOXED |= set(APT_CACHE_CASES.values())
TMPDIR_CASES = {
    "a TMPDIR that is missing": tmpdir_missing,
    "a TMPDIR that it cannot write in": tmpdir_read_only,
    "a TMPDIR whose path holds a space": tmpdir_with_a_space,
}


def release_command(tools, folder, arguments):
    return [os.path.join(tools, "release.sh"), *arguments]


def debian_command(tools, folder, arguments):
    """debian.sh, given a file under a source tarball's name, which it
    judges by its name alone before the folder."""
    tarball = os.path.join(folder, "sequence-listing-0.0.0.tar.gz")
    with open(tarball, "w", encoding="utf-8") as file:
        file.write("not a tarball\n")
    options = [argument for argument in arguments[:1] if argument == "--"]
    return [os.path.join(tools, "debian.sh"), *options, tarball, *arguments[len(options):]]


def tarball_command(tools, folder, arguments):
    return [os.path.join(tools, "tarball.sh"), *arguments]


# The scripts, what each writes into the folder, how it is given one, and
# its cases.
SCRIPTS = [
    ("release.sh", "the release", release_command,
     {**FOLDER_CASES, **TMPDIR_CASES, **APT_CACHE_CASES, **SETTING_CASES}),
    ("debian.sh", "the Debian packages", debian_command,
     {**FOLDER_CASES, **TMPDIR_CASES, **APT_CACHE_CASES}),
    ("tarball.sh", "the source tarball", tarball_command, FOLDER_CASES),
]


def manifest_tree(folder, lines):
    """A tree as a source tarball unpacks, holding tools/tarball.sh and
    what it sources, a file and a folder, and a MANIFEST of the lines."""
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, "tools"))
    os.makedirs(os.path.join(tree, "doc", "extra"))
    for name in ("doc/notes.md", "doc/extra/stray.txt"):
        with open(os.path.join(tree, name), "w", encoding="utf-8") as file:
            file.write("a file of the tree\n")
    os.mkfifo(os.path.join(tree, "doc", "pipe"))
    with open(os.path.join(tree, "MANIFEST"), "w", encoding="utf-8") as file:
        file.write("# The files of this source tarball, a line each.\n")
        file.write("".join(f"{line}\n" for line in lines))
    return tree


# The MANIFEST of an unpacked tarball's tree, which tools/tarball.sh
# refuses before it packs anything: the lines that it lists beside its own
# files, and what it says.
MANIFEST_CASES = {
    "a MANIFEST that lists a folder": (["doc/extra"], "MANIFEST lists folders, not files: doc/extra"),
    "a MANIFEST that lists a pipe": (["doc/pipe"], "MANIFEST lists what is neither a file nor a link: doc/pipe"),
    "a MANIFEST that lists a missing file": (["doc/gone.md"],
                                             "MANIFEST lists files that the tree lacks: doc/gone.md"),
    "a MANIFEST that lists a path outside the tree": (["../outside"],
                                                      "MANIFEST names paths outside the tree"),
    "a MANIFEST that lists an absolute path": (["/etc/passwd"],
                                               "MANIFEST names paths outside the tree"),
}


def manifests(tools):
    """The faults of tools/tarball.sh's MANIFEST cases, in a tree of its
    own: each must be refused with status 1, saying why, before CMake
    runs, and leave the tree and the target as they were."""
    faults = []
    for case, (lines, expected) in MANIFEST_CASES.items():
        with tempfile.TemporaryDirectory() as folder:
            folder = os.path.realpath(folder)
            log = cmake_logger(folder, False)
            tree = manifest_tree(folder, ["MANIFEST", "tools/lib.sh", "tools/tarball.sh",
                                          "doc/notes.md", *lines])
            for name in ("lib.sh", "tarball.sh"):
                shutil.copy2(os.path.join(tools, name), os.path.join(tree, "tools", name))
            before = snapshot(folder)
            result = run([os.path.join(tree, "tools", "tarball.sh"),
                          os.path.join(folder, "out")], tree,
                         environment(folder, {"TMPDIR": folder}), 60)
            own = []
            if result is None:
                own.append("still running after 60 s rather than refusing")
            else:
                status, output = result
                if status != 1:
                    own.append(f"exit status {status}, not 1, a refusal")
                if expected not in output:
                    own.append(f"the output does not say {expected!r}:\n{output}")
                if cmake_runs(log):
                    own.append(f"CMake ran before the refusal: {cmake_runs(log)}")
                if snapshot(folder) != before:
                    own.append("the tree or its folder changed")
        print(f"release_folder_test: tarball.sh: {case}: {'failed' if own else 'passed'}")
        faults += [f"tarball.sh: {case}: {fault}" for fault in own]
    return faults


def snapshot(top):
    """Every path below top with its contents, or None for a folder."""
    found = {}
    for folder, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    found[path] = file.read()
            else:
                found[path] = os.readlink(path) if os.path.islink(path) else None
    return found


def cmake_logger(folder, real):
    """A cmake first on PATH that notes each of its runs in a log, then runs
    CMake, or where real is false fails, so that a release that does not
    refuse in time stops there; the log's path.  The log lies beside the
    wrapper, in a folder of PATH, which the release's sandbox keeps the
    caller's where it lies in /tmp."""
    os.mkdir(os.path.join(folder, "bin"))
    log = os.path.join(folder, "bin", "cmake.log")
    wrapper = os.path.join(folder, "bin", "cmake")
    with open(wrapper, "w", encoding="utf-8") as file:
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >>{shlex.quote(log)}\n")
        if real:
            file.write(f"exec {shlex.quote(shutil.which('cmake') or 'cmake')} \"$@\"\n")
        else:
            file.write("echo 'release_folder_test: no CMake before the refusal' >&2\nexit 1\n")
    os.chmod(wrapper, 0o755)
    return log


def environment(folder, changes):
    result = dict(os.environ)
    result["PATH"] = os.path.join(folder, "bin") + os.pathsep + result.get("PATH", "")
    result.update(changes)
    return result


def cmake_runs(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as file:
        return file.read().splitlines()


def run(command, cwd, env, timeout):
    """The command's status and its output, both streams in one, or None
    where it ran past the timeout: then its process group, which it starts,
    is sent SIGTERM, so that the release removes what it made."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
        return None
    return process.returncode, output


def sandbox_lacking(tools):
    """Why the namespaces that the scripts' sandbox and this test's mounts
    need cannot be made here, as tools/lib.sh judges it; "" where they can."""
    result = subprocess.run(["bash", "-c", '. "$1" && sandbox_lacking', "sh",
                             os.path.join(tools, "lib.sh")],
                            stdout=subprocess.PIPE, text=True, check=True)
    return "; ".join(result.stdout.splitlines())


def refusals(tools, skipped):
    """The faults of the cases that need nothing but the command; a case
    that needs mounts where they cannot be made goes into skipped."""
    faults = []
    lacking = sandbox_lacking(tools)
    if lacking:
        print("release_folder_test: the cases that need mounts are skipped, since a mount "
              f"namespace cannot be made here: {lacking}")
    for script, what, command, cases in SCRIPTS:
        for case, make in cases.items():
            faults += refused(f"{script}: {case}", what, command, make, tools, lacking,
                              skipped)
    return faults


def refused(case, what, command, make, tools, lacking, skipped):
    """The faults of a case: it must be refused with status 1, saying why,
    before CMake runs, and leave its folder as it was."""
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        folder = os.path.realpath(folder)
        log = cmake_logger(folder, False)
        top = Top(os.path.join(folder, "top"))
        arguments, expected, *status_wanted = make(top, what)
        # What the release judges in its sandbox, as whether a key signs,
        # where gpg's agent must end with it, or its package cache, is
        # judged only where the sandbox can be made.
        if (top.mounts or make in SANDBOXED) and lacking:
            print(f"release_folder_test: {case}: skipped, since it needs a mount namespace")
            skipped.append(case)
            return faults
        wanted = status_wanted[0] if status_wanted else 1
        before = snapshot(top.path)
        try:
            result = run(top.command(command(tools, folder, arguments)), top.cwd,
                         environment(folder, top.environment), 60)
        finally:
            top.writable_again()
        if result is None:
            faults.append(f"{case}: still running after 60 s rather than refusing")
        else:
            status, output = result
            if status != wanted:
                faults.append(f"{case}: exit status {status}, not {wanted}, a refusal")
            if expected not in output:
                faults.append(f"{case}: the output does not say {expected!r}:\n{output}")
            if cmake_runs(log):
                faults.append(f"{case}: CMake ran before the refusal: {cmake_runs(log)}")
            if snapshot(top.path) != before:
                faults.append(f"{case}: the folder changed")
    print(f"release_folder_test: {case}: {'failed' if faults else 'passed'}")
    return faults


def git(copy, *arguments):
    """git in the copy, with none of the user's or the machine's settings."""
    names = {"GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1",
             "GIT_AUTHOR_NAME": "release_folder_test", "GIT_AUTHOR_EMAIL": "test@example.org",
             "GIT_COMMITTER_NAME": "release_folder_test",
             "GIT_COMMITTER_EMAIL": "test@example.org"}
    subprocess.run(["git", *arguments], cwd=copy, env=dict(os.environ, **names), check=True)


def copy_source(source, copy):
    """A git checkout in copy of the files that git lists in source, as they
    are there, committed."""
    files = subprocess.run(["git", "-C", source, "ls-files", "-z"], stdout=subprocess.PIPE,
                           check=True).stdout.split(b"\0")
    for name in filter(None, files):
        path = os.fsdecode(name)
        target = os.path.join(copy, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, path), target, follow_symlinks=False)
    git(copy, "init", "-q")
    git(copy, "add", "-A")
    git(copy, "commit", "-q", "-m", "A copy")


def version_of(copy, folder):
    """The version, as CMake reads it from the project."""
    build = os.path.join(folder, "version")
    subprocess.run(["cmake", "-S", copy, "-B", build, "-DBUILD_TESTING=OFF"],
                   stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(build, "facts.json"), encoding="utf-8") as file:
        return json.load(file)["version"]


def default_folder_not_empty(copy, folder):
    """The default folder, holding a user's file: refused before any build."""
    version = version_of(copy, folder)
    target = os.path.join(copy, "build", f"release-{version}")
    os.makedirs(target)
    with open(os.path.join(target, "notes.txt"), "w", encoding="utf-8") as file:
        file.write("a user's own notes\n")

    def judge(status, output, runs):
        faults = []
        if status != 1:
            faults.append(f"exit status {status}, not 1, a refusal")
        if refusal("the release", target) + "it is not empty; it holds: notes.txt" not in output:
            faults.append(f"the output does not refuse {target}:\n{output}")
        if [run for run in runs if run.startswith("--build")]:
            faults.append(f"CMake built before the refusal: {runs}")
        return faults
    return [], {}, judge


def source_that_does_not_compile(copy, folder):
    """A syntax error in the generator's source: the release fails, and the
    compiler's own message about it is in its output.  The builds are
    Ninja's, which puts a compiler's errors on standard output."""
    if not shutil.which("ninja"):
        raise SystemExit("release_folder_test: a source that does not compile: the case builds "
                         "with Ninja, and there is no ninja; tools/need.sh ci-ninja installs it")
    with open(os.path.join(copy, "src", "sequence.cpp"), "a", encoding="utf-8") as file:
        file.write("this is not C++\n")
    git(copy, "commit", "-q", "-a", "-m", "A syntax error")
    target = os.path.join(folder, "release")

    def judge(status, output, runs):
        faults = []
        if status == 0:
            faults.append("exit status 0, not a failure")
        if not re.search(r"src/sequence\.cpp:\d+:\d+: error: ", output):
            faults.append(f"the compiler's error is not in the output:\n{output}")
        if os.path.lexists(target):
            faults.append(f"{target} was made")
        return faults
    return [target], {"CMAKE_GENERATOR": "Ninja"}, judge


def settings_of_a_record(copy, folder):
    """A record's settings, and a -D after them that gives one of them
    again, reach the configuring of a package preset, the later -D
    winning; the source does not compile, so that the release stops
    there."""
    arguments, changes, _ = source_that_does_not_compile(copy, folder)
    path = os.path.join(folder, "sequence-listing-0.0.0.buildinfo")
    with open(path, "w", encoding="utf-8") as file:
        file.write("Source: sequence-listing\nRelease-Settings:\n"
                   " SEQUENCE_LISTING_MAINTAINER=A Name <a@example.org>\n"
                   " SEQUENCE_LISTING_URL=https://example.org/old/\nBuild-Architecture: amd64\n")
    wanted = ["-DSEQUENCE_LISTING_MAINTAINER=A Name <a@example.org>",
              "-DSEQUENCE_LISTING_URL=https://example.org/new/"]

    def judge(status, output, runs):
        faults = []
        if status == 0:
            faults.append("exit status 0, not a failure")
        configures = [run for run in runs if run.startswith("--preset")]
        if not configures:
            faults.append(f"no package preset was configured: {runs}:\n{output}")
        for run in configures[:1]:
            # The logger joins the arguments with spaces; the last of each
            # name is the one that CMake keeps.
            for value in wanted:
                name = value.split("=", 1)[0]
                given = [part for part in re.findall(r"-D\S+=(?:[^-]|-(?!D))*", run)
                         if part.startswith(name + "=")]
                if not given or given[-1].strip() != value:
                    faults.append(f"the configure ran with {given}, not ending in {value!r}: {run}")
        return faults
    return ["--settings-of", path, "-D", "SEQUENCE_LISTING_URL=https://example.org/new/",
            *arguments], changes, judge


BUILDS = {
    "the default folder, not empty": default_folder_not_empty,
    "a source that does not compile": source_that_does_not_compile,
    "the settings of a record": settings_of_a_record,
}


def builds(release):
    """The faults of the cases that run the release's first steps in a copy
    of the source tree."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(release)))
    faults = []
    for case, make in BUILDS.items():
        before_case = len(faults)
        with tempfile.TemporaryDirectory() as folder:
            folder = os.path.realpath(folder)
            log = cmake_logger(folder, True)
            copy = os.path.join(folder, "copy")
            os.mkdir(copy)
            copy_source(source, copy)
            arguments, changes, judge = make(copy, folder)
            before = snapshot(copy)
            result = run([os.path.join(copy, "tools", "release.sh"), *arguments], copy,
                         environment(folder, {"TMPDIR": folder, **changes}), 1800)
            if result is None:
                faults.append(f"{case}: still running after 1800 s")
                print(f"release_folder_test: {case}: failed")
                continue
            faults += [f"{case}: {fault}" for fault in judge(*result, cmake_runs(log))]
            if snapshot(copy) != before:
                faults.append(f"{case}: the copy of the source changed")
            left = sorted(set(os.listdir(folder)) - {"bin", "copy", "version",
                                                     "sequence-listing-0.0.0.buildinfo"})
            if left:
                faults.append(f"{case}: the release left {left} in TMPDIR")
        print(f"release_folder_test: {case}: {'failed' if len(faults) > before_case else 'passed'}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True)
    parser.add_argument("--builds", action="store_true")
    options = parser.parse_args()
    # SIGTERM and SIGHUP end the test as SIGINT does, through the removal of
    # its folders.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, frame: sys.exit(128 + number))
    release = os.path.abspath(options.release)
    skipped = []
    faults = refusals(os.path.dirname(release), skipped)
    faults += manifests(os.path.dirname(release))
    if options.builds:
        faults += builds(release)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    # A case left out is no pass: CTest shows the test as skipped, for the
    # reason given above.
    if skipped:
        print(f"release_folder_test: {len(skipped)} cases skipped, as said above")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
