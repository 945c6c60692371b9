#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the whole release in one folder: the source tarball, every binary
# package that the README's targets table names, and SHA256SUMS over them.
#
#     tools/release.sh [FOLDER]
#
# FOLDER defaults to build/release-VERSION.  In a git checkout the source
# tarball holds exactly the files of the commit, and a checkout whose
# tracked files have uncommitted changes is refused, since its packages
# would hold code that the tarball does not.  In a tree unpacked from a
# source tarball, which has no git, it holds every file but build/.  The
# packages are built from the tarball's own files, dated by the commit's
# time that the tarball carries, and written again in a canonical form, so
# that the release is the same bytes whoever makes it, wherever and
# whenever.  What the builds need is installed as tests/check.sh installs
# it.
set -eu

# A folder named relative to where the command is run.
case ${1-} in
'' | /*) out=${1-} ;;
*) out=$PWD/$1 ;;
esac
cd "$(dirname "$0")/.."
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
name=sequence-listing-$version
out=${out:-$PWD/build/release-$version}
# shellcheck disable=SC2046
set -- $(tests/presets.sh deb windows-i686 'linux-*')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/$name"

# The source, as it goes into the tarball.  git archive writes the commit's
# time into cmake/source-date-epoch; a tarball's tree has it already.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	changed=$(git status --porcelain --untracked-files=no)
	if [ -n "$changed" ]; then
		echo "release.sh: tracked files have uncommitted changes:" >&2
		echo "$changed" >&2
		echo "release.sh: commit or drop them first" >&2
		exit 1
	fi
	git archive --format=tar HEAD | tar -xf - -C "$work/$name"
else
	# Nor the release folder, where it lies in the tree.
	tar --exclude=./build --exclude="./${out#"$PWD"/}" -cf - . |
	    tar -xf - -C "$work/$name"
fi
epoch=$(cat "$work/$name/cmake/source-date-epoch")
case $epoch in
'' | *[!0-9]*)
	echo "release.sh: cmake/source-date-epoch holds no time: '$epoch'" >&2
	exit 1
	;;
esac
SOURCE_DATE_EPOCH=$epoch
export SOURCE_DATE_EPOCH

tests/check.sh --install-only "$@"

rm -rf "$out"
mkdir -p "$out"
# The reproducible-builds.org way: sorted, owned by root, dated by the
# commit, with modes that no umask changes, and gzip without a name or time.
(cd "$work" && tar --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" --mode=go-w,u+rw,a+rX --format=gnu -cf - "$name") |
    gzip -9n >"$out/$name.tar.gz"

for preset in "$@"; do
	echo "release.sh: $preset"
	(cd "$work/$name" &&
	    cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
	    cmake --build --preset "$preset" --target package >/dev/null)
	# CPack writes its package into the build folder's top.
	for package in "$work/$name/build/$preset"/*.tar.gz \
	    "$work/$name/build/$preset"/*.deb "$work/$name/build/$preset"/*.zip; do
		[ -f "$package" ] || continue
		python3 tools/repack.py --epoch "$epoch" --into "$out" "$package"
	done
done

(cd "$out" && LC_ALL=C sha256sum -- *.tar.gz *.deb *.zip >SHA256SUMS)
echo "release.sh: $out"
cat "$out/SHA256SUMS"
