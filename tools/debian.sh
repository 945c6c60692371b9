#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the Debian source package and binary packages of a release from
# its source tarball, with dpkg's tools, into a folder that must be new or
# empty; tools/release.sh runs it for the release.
#
#     tools/debian.sh [-D NAME=VALUE]... [--] TARBALL FOLDER
#
# TARBALL is sequence-listing-VERSION.tar.gz, which becomes
# sequence-listing_VERSION.orig.tar.gz unchanged.  -D takes the release's
# settings: SEQUENCE_LISTING_MAINTAINER="Name <address>" names the
# maintainer, which it writes into the unpacked tree's debian/control and
# every trailer of its debian/changelog; the others concern the packages
# that CPack makes, and are named and left aside.  It writes unstable for
# the newest changelog entry's UNRELEASED, and dpkg-buildpackage makes the
# source package and then, without the tests (nocheck), the binary
# packages.  FOLDER gets the files that dpkg-buildpackage's .changes lists
# (dcmd reads it) but for its .buildinfo, a record of this machine's build
# that the release's own record stands for: the .orig.tar.gz, the .dsc
# and .debian.tar.xz, the .deb and its -dbgsym .deb.
#
# FOLDER is judged as the release's is, and so is TMPDIR, in which it
# builds; one with a space in its path is refused, since dpkg-buildflags
# maps no such build path out of the packages.  The packages are the same
# bytes wherever and however it runs, as tests/debian-build.sh checks:
# SOURCE_DATE_EPOCH is the newest changelog entry's time, as sbuild's
# build takes it, whatever the caller's; the build sees no variable of the
# caller's but PATH, and makes its files under umask 022.
#
# It needs what tools/need.sh debian installs, which it runs, and the
# build dependencies of debian/control but the tests'; a missing one stops
# it, named by dpkg-checkbuilddeps, with the apt-get build-dep that
# installs it.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/debian.sh [-D NAME=VALUE]... [--] TARBALL FOLDER" >&2
	exit 2
}

args=("$@")
maintainer=
while [ "$#" -gt 0 ]; do
	case $1 in
	-D)
		[ "$#" -ge 2 ] || usage
		setting=$2
		shift 2
		;;
	-D*)
		setting=${1#-D}
		shift
		;;
	--)
		shift
		break
		;;
	-*) usage ;;
	*) break ;;
	esac
	case $setting in
	SEQUENCE_LISTING_MAINTAINER=*) maintainer=${setting#*=} ;;
	[A-Za-z_]*=*) echo "debian.sh: ${setting%%=*} does not concern the Debian package; left aside" ;;
	*) usage ;;
	esac
done
[ "$#" -eq 2 ] || usage
judge_maintainer "$maintainer"

if [ -z "$1" ]; then
	echo "debian.sh: an empty name names no source tarball" >&2
	exit 1
fi
if [ -z "$2" ]; then
	echo "debian.sh: refusing to write the Debian packages into '': an empty name names no folder" >&2
	exit 1
fi
tarball=$(absolute "$1")
out=$(absolute "$2")
name=${tarball##*/}
case $name in
sequence-listing-[0-9]*.tar.gz) version=${name#sequence-listing-} version=${version%.tar.gz} ;;
*)
	echo "debian.sh: $1 is no source tarball, sequence-listing-VERSION.tar.gz" >&2
	exit 2
	;;
esac
[ -f "$tarball" ] || {
	echo "debian.sh: there is no $tarball" >&2
	exit 1
}

# The folder is judged as the release's is, since a folder gathered
# beside it is renamed onto it; its parent must be there.
check_folder "the Debian packages" "$out"
parent=$(dirname -- "$out")
if [ ! -d "$parent" ]; then
	echo "debian.sh: refusing to write the Debian packages into $out: there is no folder" \
	    "$parent to make it in" >&2
	exit 1
fi

# The packages are built in the work folder, in TMPDIR; dpkg-buildflags
# maps the build path out of what the compiler writes, but not one with
# a space, whose packages would then differ.
check_tmpdir "which dpkg-buildflags cannot map out of what the compiler writes"
sandbox --output "the Debian packages" "$out" --path "$tarball" -- "${args[@]}"

cd "$(dirname "$0")/.."
tools/need.sh debian

# The packages are the same bytes whoever makes them: the build sees no
# variable of the caller's but PATH, and files made under umask 022.
umask 022
temp_dir
work=$temp
mkdir "$work/home" "$work/tmp" "$work/packages"
cp -- "$tarball" "$work/sequence-listing_$version.orig.tar.gz"
# Root would take the modes and owners that the tarball records, another
# user the umask's: both take the umask's.
tar --no-same-owner --no-same-permissions -xzf "$work/sequence-listing_$version.orig.tar.gz" -C "$work"
tree=$work/sequence-listing-$version
if [ ! -f "$tree/debian/changelog" ] || [ ! -f "$tree/debian/control" ]; then
	echo "debian.sh: $name holds no sequence-listing-$version/debian/ with a control file" \
	    "and a changelog" >&2
	exit 1
fi

# The release's own packaging: its maintainer, where it names one, in
# debian/control and in every changelog trailer, and the newest entry's
# target distribution for UNRELEASED.  awk edits the lines, rather than
# dch, whose --release stamps the entry with the time of the edit.  Each
# file is written in place, so that it keeps its mode.
rewrite()
{
	awk "$2" "$1" >"$work/rewritten"
	cat "$work/rewritten" >"$1"
}
if [ -n "$maintainer" ]; then
	echo "debian.sh: naming the maintainer $maintainer"
	# shellcheck disable=SC2016
	MAINTAINER=$maintainer rewrite "$tree/debian/control" '
	    !done && /^Maintainer:/ { print "Maintainer: " ENVIRON["MAINTAINER"]; done = 1; next }
	    { print }'
	# shellcheck disable=SC2016
	MAINTAINER=$maintainer rewrite "$tree/debian/changelog" '
	    /^ -- .*  [A-Z][a-z][a-z], / { sub(/^ -- .*  /, ""); print " -- " ENVIRON["MAINTAINER"] "  " $0; next }
	    { print }'
fi
rewrite "$tree/debian/changelog" 'NR == 1 { sub(/\) UNRELEASED;/, ") unstable;") } { print }'

changelog=$tree/debian/changelog
debian_version=$(LC_ALL=C.UTF-8 dpkg-parsechangelog -l "$changelog" -SVersion)
if [ "${debian_version%-*}" != "$version" ]; then
	echo "debian.sh: debian/changelog is of version $debian_version, not of $version" >&2
	exit 1
fi
if [ -n "$maintainer" ] && [ "$(LC_ALL=C.UTF-8 dpkg-parsechangelog -l "$changelog" -SMaintainer)" != "$maintainer" ]; then
	echo "debian.sh: debian/changelog's trailer does not name $maintainer after the rewrite" >&2
	exit 1
fi
# The time of the newest changelog entry, as dpkg-buildpackage would take
# it; a SOURCE_DATE_EPOCH of the caller's, such as the release's commit
# time, does not count, so that sbuild's build gives the same bytes.
epoch=$(LC_ALL=C.UTF-8 dpkg-parsechangelog -l "$changelog" -STimestamp)

# The build dependencies, from debian/control, the tests' left out.
if ! unmet=$(cd "$tree" && dpkg-checkbuilddeps -P nocheck 2>&1); then
	echo "$unmet" >&2
	echo "debian.sh: install the build dependencies that debian/control names, as root:" \
	    "apt-get build-dep -P nocheck $tree" >&2
	exit 1
fi

architecture=$(LC_ALL=C.UTF-8 dpkg --print-architecture)
echo "debian.sh: building sequence-listing $debian_version for $architecture" \
    "(dpkg-buildpackage, SOURCE_DATE_EPOCH=$epoch)"
if ! (cd "$tree" && env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" LC_ALL=C.UTF-8 \
    SOURCE_DATE_EPOCH="$epoch" DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    DEB_BUILD_PROFILES=nocheck dpkg-buildpackage --build=full -sa -us -uc) \
    >"$work/build.log" 2>&1; then
	cat "$work/build.log" >&2
	echo "debian.sh: dpkg-buildpackage failed; its output is above" >&2
	exit 1
fi

# What was made is what the .changes lists, which is the one that
# dpkg-buildpackage wrote beside the tree; dcmd reads its list of files,
# whose checksums dpkg wrote from those very files.
written=("$work"/*.changes)
if [ "${#written[@]}" -ne 1 ] || [ ! -f "${written[0]}" ]; then
	echo "debian.sh: dpkg-buildpackage wrote no single .changes into $work" >&2
	exit 1
fi
changes=${written[0]}
made=$(cd "$work" && LC_ALL=C.UTF-8 dcmd --no-changes --no-buildinfo "${changes##*/}")
if [ -z "$made" ]; then
	echo "debian.sh: ${changes##*/} lists no file" >&2
	exit 1
fi
buildinfo=$(cd "$work" && LC_ALL=C.UTF-8 dcmd --buildinfo "${changes##*/}")
echo "debian.sh: leaving out $buildinfo, this machine's record of the build"
while IFS= read -r file; do
	case $file in
	*/* | .*)
		echo "debian.sh: ${changes##*/} names $file, which is no file of the build folder" >&2
		exit 1
		;;
	esac
	cp -- "$work/$file" "$work/packages/"
done <<<"$made"
orig=$(cd "$work" && LC_ALL=C.UTF-8 dcmd --orig "${changes##*/}")
if ! cmp -s -- "$tarball" "$work/packages/$orig"; then
	echo "debian.sh: the .changes lists $orig, which is not $name" >&2
	exit 1
fi
chmod 644 "$work/packages"/*

# Into the folder that the sandbox renames onto the target, as the
# release's is.
cp -p -- "$work/packages"/* "$output"/
echo "debian.sh: $out holds what ${changes##*/} listed, but its .buildinfo:"
(cd "$work/packages" && LC_ALL=C && sha256sum -- *)
