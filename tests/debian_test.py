#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the Debian packaging in debian/ against the facts that live
elsewhere.

    debian_test.py sources --source DIR --changelog FILE --maintainer NAME --copyright TEXT
    debian_test.py watch --source DIR
    debian_test.py uscan --source DIR
    debian_test.py copyright --source DIR

sources: debian/changelog is the one that CMake makes from CHANGELOG.md
(FILE), debian/control's maintainer is the CMake default (NAME); in a
release's source package, whose newest entry is no longer UNRELEASED, the
maintainer is the one that every trailer names instead.  And
debian/copyright holds the licence of LICENSES/MIT.txt with the project's
copyright (TEXT).  watch: the pattern of debian/watch takes the source
tarball of each version, and no other download of a release; uscan: so
does uscan itself, from a page that this test serves on the loopback
address.  copyright:
each file, with the licence and copyright that reuse finds for it, is
covered by the stanza of debian/copyright that DEP-5 says applies to it.
Each fault is a line; the status is 1 if there is any.
"""

import argparse
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

try:
    from debian import changelog as debian_changelog
    from debian import copyright as debian_copyright
    from debian import deb822
except ImportError as error:
    sys.exit(f"debian_test.py: {error}: {sys.executable} sees no python3-debian, whose "
             "modules Debian's own python3 sees")

# The names that a release folder holds, or a page of releases links, and
# the version that uscan should see in each; None where the watch file must
# not take the file at all.
WATCH_CASES = [
    ("sequence-listing-1.0.0.tar.gz", "1.0.0"),
    ("sequence-listing-1.1.0.tar.gz", "1.1.0"),
    ("sequence-listing-1.1.0-rc1.tar.gz", "1.1.0~rc1"),
    ("sequence-listing-2.10.3-rc12.tar.gz", "2.10.3~rc12"),
    ("releases/1.0.0/sequence-listing-1.0.0.tar.gz", "1.0.0"),
    ("sequence-listing-1.0.0.tar.gz.asc", None),
    ("sequence-listing-1.0.0-Linux-x86_64.tar.gz", None),
    ("sequence-listing-1.0.0-Linux-riscv64.tar.gz", None),
    ("sequence-listing-1.0.0-wasm32-wasi.tar.gz", None),
    ("sequence-listing-1.0.0-win64.zip", None),
    ("sequence-listing-1.0.0-win32.zip", None),
    ("sequence-listing-1.0.0-1.x86_64.rpm", None),
    ("sequence-listing_1.0.0-1_amd64.deb", None),
    ("sequence-listing_1.0.0.orig.tar.gz", None),
    ("sequence-listing-1.0.0.buildinfo", None),
    ("sequence-listing-1.0.0-Linux.tar.gz", None),
    ("sequence-listing-1.1.0-rc1-win64.zip", None),
    ("other-sequence-listing-1.0.0.tar.gz", None),
    ("SHA256SUMS", None),
]


def control(source):
    """The paragraphs of debian/control, as python3-debian reads them."""
    with open(os.path.join(source, "debian", "control"), encoding="utf-8") as file:
        return list(deb822.Deb822.iter_paragraphs(file))


def copyright_of(source):
    """debian/copyright, read as DEP-5 says, by python3-debian."""
    with open(os.path.join(source, "debian", "copyright"), encoding="utf-8") as file:
        return debian_copyright.Copyright(file, strict=True)


def licence_text(source):
    """LICENSES/MIT.txt without its title and copyright line."""
    with open(os.path.join(source, "LICENSES", "MIT.txt"), encoding="utf-8") as file:
        text = file.read()
    return re.sub(r"^.*?Copyright[^\n]*\n\n", "", text, flags=re.DOTALL).strip()


def check_sources(options):
    faults = []
    with open(os.path.join(options.source, "debian", "changelog"), encoding="utf-8") as file:
        changelog = file.read()
    with open(options.changelog, encoding="utf-8") as file:
        expected = file.read()
    entries = debian_changelog.Changelog(changelog, strict=True)
    source = control(options.source)[0]
    maintainer = options.maintainer
    # A release's source package names its own maintainer, in the control
    # file and in every trailer alike, and its target distribution; all
    # else is as the repository has it.
    released = entries[0].distributions != "UNRELEASED"
    if released:
        trailers = {entry.author for entry in entries}
        if len(trailers) != 1:
            faults.append(f"debian/changelog's trailers name {sorted(trailers)}, "
                          "not one maintainer")
        maintainer = trailers.pop() if trailers else maintainer
        changelog = re.sub(r"^ -- .*?  ", lambda _: f" -- {options.maintainer}  ", changelog,
                           flags=re.MULTILINE)
        changelog = re.sub(r"^(\S+ \(\S+\)) \S+;", r"\1 UNRELEASED;", changelog, count=1)
    if changelog != expected:
        faults.append("debian/changelog is not the one that cmake/changelog.cmake makes from "
                      f"CHANGELOG.md: copy {options.changelog} over it")
    if source.get("Maintainer") != maintainer:
        faults.append(f"debian/control names the maintainer {source.get('Maintainer')!r}, "
                      f"not {maintainer!r}, "
                      + ("whom the changelog names" if released else
                         "the default of SEQUENCE_LISTING_MAINTAINER"))
    copyright_file = copyright_of(options.source)
    licences = [(p.license.synopsis, p.license.text)
                for p in copyright_file.all_license_paragraphs()]
    if licences != [("MIT", licence_text(options.source))]:
        faults.append("debian/copyright does not hold the licence of LICENSES/MIT.txt, "
                      "word for word, as its one stand-alone License paragraph")
    for stanza in copyright_file.all_files_paragraphs():
        if stanza.copyright != options.copyright:
            faults.append(f"debian/copyright: Files: {' '.join(stanza.files)} has the copyright "
                          f"{stanza.copyright!r}, not {options.copyright!r}")
    return faults


def perl_substitution(rule):
    """A Perl s/PATTERN/REPLACEMENT/ as a function, for the simple rules
    that a watch file's mangles use."""
    match = re.fullmatch(r"s/((?:[^/\\]|\\.)*)/((?:[^/\\]|\\.)*)/", rule)
    if not match:
        raise ValueError(f"not a s/// rule that this test reads: {rule}")
    pattern = match.group(1)
    replacement = re.sub(r"\$(\d)", r"\\g<\1>", match.group(2))
    return lambda text: re.sub(pattern, replacement, text, count=1)


def check_watch(options):
    with open(os.path.join(options.source, "debian", "watch"), encoding="utf-8") as file:
        lines = [line for line in file if not line.startswith("#")]
    text = re.sub(r"\\\n", " ", "".join(lines))
    words = [line.split() for line in text.split("\n") if line.strip()]
    faults = []
    if words[0] != ["version=4"]:
        faults.append(f"debian/watch: its first line is {' '.join(words[0])!r}, not version=4")
    if len(words) != 2:
        return faults + [f"debian/watch: {len(words) - 1} lines of sources, expected 1"]
    line = " ".join(words[1])
    opts = re.match(r'opts="([^"]*)"\s+', line)
    mangle = []
    if opts:
        for option in opts.group(1).split(","):
            name, _, value = option.strip().partition("=")
            if name == "uversionmangle":
                mangle = [perl_substitution(rule) for rule in value.split(";")]
        line = line[opts.end():]
    pattern = line.split()[-1]
    for name, version in WATCH_CASES:
        # uscan matches the pattern against the whole of each link.
        match = re.fullmatch(pattern, name)
        if version is None and match:
            faults.append(f"debian/watch takes {name}, which is not the source tarball")
        elif version is not None and not match:
            faults.append(f"debian/watch does not take the source tarball {name}")
        elif match:
            seen = match.group(1)
            for rule in mangle:
                seen = rule(seen)
            if seen != version:
                faults.append(f"debian/watch sees {name} as version {seen}, not {version}")
    return faults


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def check_uscan(options):
    """uscan itself, with the watch file pointed at a page on this machine
    that links every name of WATCH_CASES: it must find the source
    tarballs, as the versions that the cases give, and nothing else."""
    with tempfile.TemporaryDirectory() as top:
        site = os.path.join(top, "site", "releases")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as page:
            page.write("<html><body>\n")
            for name, _ in WATCH_CASES:
                page.write(f'<a href="{name}">{os.path.basename(name)}</a>\n')
            page.write("</body></html>\n")
        handler = functools.partial(QuietHandler, directory=os.path.join(top, "site"))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            package = os.path.join(top, "package", "debian")
            os.makedirs(package)
            shutil.copy(os.path.join(options.source, "debian", "changelog"), package)
            with open(os.path.join(options.source, "debian", "watch"), encoding="utf-8") as file:
                watch = file.read()
            url = f"http://127.0.0.1:{server.server_address[1]}/releases/"
            rewritten = re.sub(r"https?://\S+/releases/", url, watch)
            if rewritten == watch:
                return ["debian/watch names no .../releases/ page to point at this machine"]
            with open(os.path.join(package, "watch"), "w", encoding="utf-8") as file:
                file.write(rewritten)
            result = subprocess.run(["uscan", "--no-conf", "--verbose", "--report"],
                                    cwd=os.path.dirname(package), capture_output=True,
                                    text=True, timeout=120, check=False,
                                    env={**os.environ, "HOME": top})
        finally:
            server.shutdown()
            server.server_close()
    output = result.stdout + result.stderr
    found = set()
    listing = re.search(r"matching hrefs on the web page \(newest first\):\n((?:   .*\n)*)", output)
    for line in (listing.group(1).splitlines() if listing else []):
        match = re.match(r"\s+(\S+) \((\S+)\)", line)
        if match:
            found.add((match.group(1)[len(url):], match.group(2)))
    expected = {(name, version) for name, version in WATCH_CASES if version}
    faults = [f"uscan takes {name} as {version}, which it should not" for name, version
              in sorted(found - expected)]
    faults += [f"uscan does not take {name} as {version}" for name, version
               in sorted(expected - found)]
    if faults:
        faults.append(f"uscan said:\n{output}")
    else:
        print(f"debian_test.py: uscan takes the {len(found)} source tarballs among the "
              f"{len(WATCH_CASES)} names, with their versions, and nothing else")
    return faults


def reuse_files(source):
    """Each file that reuse sees, with its licences and its copyright
    holders, from reuse's SPDX document."""
    document = subprocess.run(["reuse", "--root", source, "spdx"], check=True,
                              capture_output=True, text=True).stdout
    files = {}
    name = None
    for line in document.split("\n"):
        if line.startswith("FileName: "):
            name = line[len("FileName: "):].removeprefix("./")
            files[name] = (set(), set())
        elif line.startswith("LicenseInfoInFile: ") and name:
            files[name][0].add(line[len("LicenseInfoInFile: "):])
        elif line.startswith("FileCopyrightText: ") and name:
            text = re.sub(r"</?text>", "", line[len("FileCopyrightText: "):])
            files[name][1].update(holder(line) for line in text.split("\n") if line.strip())
    return files


def holder(line):
    """Who a copyright line names, without its years and its keyword."""
    line = re.sub(r"^(SPDX-FileCopyrightText:|Copyright|\(c\)|©|\s)+", "", line.strip())
    return re.sub(r"^[0-9, -]+\s+", "", line)


def check_copyright(options):
    copyright_file = copyright_of(options.source)
    files = reuse_files(options.source)
    faults = []
    if not files:
        faults.append("reuse sees no file at all")
    for name, (licences, holders) in sorted(files.items()):
        # The stanza that DEP-5 says applies: the last whose patterns
        # match the file.
        stanza = copyright_file.find_files_paragraph(name)
        if stanza is None:
            faults.append(f"{name}: no stanza of debian/copyright covers it")
            continue
        if licences != {stanza.license.synopsis}:
            faults.append(f"{name}: reuse finds {sorted(licences)}, debian/copyright says "
                          f"{stanza.license.synopsis} (Files: {' '.join(stanza.files)})")
        stated = {holder(line) for line in stanza.copyright.split("\n")}
        if holders != stated:
            faults.append(f"{name}: reuse finds the copyright of {sorted(holders)}, "
                          f"debian/copyright says {sorted(stated)}")
    if not faults:
        print(f"debian_test.py: debian/copyright covers each of the {len(files)} files that "
              "reuse sees, with their licence and copyright")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=["sources", "watch", "uscan", "copyright"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--changelog")
    parser.add_argument("--maintainer")
    parser.add_argument("--copyright")
    options = parser.parse_args()
    if options.check == "sources" and not (options.changelog and options.maintainer
                                           and options.copyright):
        parser.error("sources needs --changelog, --maintainer and --copyright")
    checks = {"sources": check_sources, "watch": check_watch, "uscan": check_uscan,
              "copyright": check_copyright}
    faults = checks[options.check](options)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
