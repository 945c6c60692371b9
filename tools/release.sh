#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the whole release in one folder: the source tarball, the packages
# of every preset that is marked as shipped, the record of the build
# environment (sequence-listing-VERSION.buildinfo), and SHA256SUMS over
# them.
#
#     tools/release.sh [--sign KEY] [-D NAME=VALUE]... [FOLDER]
#
# FOLDER defaults to build/release-VERSION.  It must be new, empty, or hold
# an earlier release of this command's, which it then replaces; any other
# folder is refused and nothing in it is touched.  Each -D setting is passed
# to the configuring of every package, as in
# -D "SEQUENCE_LISTING_MAINTAINER=Name <address>".  With --sign, KEY from
# the caller's GnuPG keyring signs the source tarball and SHA256SUMS, as
# tools/signatures.sh does.
#
# The source tarball holds exactly the files of the commit in a git
# checkout, where tracked files with uncommitted changes are refused, since
# the packages would hold code that the tarball does not.  In a tree
# unpacked from a source tarball, which has no git, it holds exactly the
# files that the tarball's MANIFEST lists, and the script names any other
# file that it leaves out.  The packages are built from those files alone,
# dated by the commit's time that the tarball carries, and written again in
# a canonical form, so that the release is the same bytes whoever makes it,
# wherever and whenever.  What the builds need is installed first, as
# tools/need.sh says before it does so.
set -eu

usage()
{
	echo "usage: tools/release.sh [--sign KEY] [-D NAME=VALUE]... [FOLDER]" >&2
	exit 2
}

settings=
sign=
while [ "$#" -gt 0 ]; do
	case $1 in
	--sign)
		[ "$#" -ge 2 ] || usage
		sign=$2
		shift 2
		continue
		;;
	-D)
		[ "$#" -ge 2 ] || usage
		setting=$2
		shift 2
		;;
	-D*)
		setting=${1#-D}
		shift
		;;
	-*) usage ;;
	*) break ;;
	esac
	case $setting in
	[A-Za-z_]*=*) settings="$settings
$setting" ;;
	*) usage ;;
	esac
done
[ "$#" -le 1 ] || usage

# A folder named relative to where the command is run.
case ${1-} in
'' | /*) out=${1-} ;;
*) out=$PWD/$1 ;;
esac
cd "$(dirname "$0")/.."
top=$PWD
mark=.sequence-listing-release

# refuse FOLDER WHY: stops, touching nothing.
refuse()
{
	echo "release.sh: refusing to write the release into $1: $2" >&2
	echo "release.sh: name a new or empty folder, or one that holds an" \
	    "earlier release made by this command" >&2
	exit 1
}

# check_folder FOLDER: that the folder is new, empty, or one of ours whose
# every entry its mark lists.
check_folder()
{
	if [ -L "$1" ] || { [ -e "$1" ] && [ ! -d "$1" ]; }; then
		refuse "$1" "it is not a folder"
	fi
	[ -d "$1" ] || return 0
	if [ -f "$1/$mark" ]; then
		# The mark names files in the folder, and nothing elsewhere.
		if grep -v '^#' "$1/$mark" | grep -q -e / -e '^\.\.\?$'; then
			refuse "$1" "its $mark names paths outside it"
		fi
		others=$(cd "$1" && for entry in * .[!.]* ..?*; do
			[ -e "$entry" ] || [ -L "$entry" ] || continue
			[ "$entry" = "$mark" ] || grep -qxF -- "$entry" "$mark" ||
			    printf ' %s' "$entry"
		done)
		[ -z "$others" ] ||
		    refuse "$1" "it holds an earlier release, and besides it:$others"
	elif [ -n "$(ls -A "$1")" ]; then
		refuse "$1" "it is not empty, and holds no release made by this command"
	fi
}
if [ -n "$out" ]; then
	check_folder "$out"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"

# The source's files, into the tree that the packages are built from, and
# the list of them that the tarball carries.  git archive writes the
# commit's time into cmake/source-date-epoch; a tarball's tree has it
# already.
# A tarball's tree unpacked inside some other checkout is no checkout of
# its own.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
	changed=$(git status --porcelain --untracked-files=no)
	if [ -n "$changed" ]; then
		echo "release.sh: tracked files have uncommitted changes:" >&2
		echo "$changed" >&2
		echo "release.sh: commit or drop them first" >&2
		exit 1
	fi
	git archive --format=tar HEAD | tar -xf - -C "$tree"
	{
		cat <<-EOF
		# SPDX-FileCopyrightText: The sequence-listing developers
		#
		# SPDX-License-Identifier: MIT
		#
		# The files of this source tarball, a line each.  tools/release.sh
		# makes a release of these files alone.
		EOF
		{
			git archive --format=tar HEAD | tar -tf - | grep -v '/$'
			echo MANIFEST
		} | LC_ALL=C sort
	} >"$tree/MANIFEST"
elif [ -f MANIFEST ]; then
	grep -v '^#' MANIFEST >"$work/files"
	tar -cf - -T "$work/files" | tar -xf - -C "$tree"
	# Anything else in the tree stays out of the release, and is named; so
	# are the build folder and the release folder, where they lie in it.
	set -- -path ./build
	case $out in
	"$top"/?*) set -- "$@" -o -path "./${out#"$top"/}" ;;
	esac
	find . \( "$@" \) -prune -o \( -type f -o -type l \) -print |
	    sed 's,^\./,,' | LC_ALL=C sort >"$work/present"
	LC_ALL=C sort "$work/files" >"$work/listed"
	strays=$(LC_ALL=C comm -23 "$work/present" "$work/listed" | tr '\n' ' ')
	[ -z "$strays" ] ||
	    echo "release.sh: leaving out what the source tarball does not hold: $strays"
else
	echo "release.sh: $top is neither a git checkout nor a tree unpacked from" \
	    "a source tarball, which holds a MANIFEST" >&2
	exit 1
fi
grep -v '^#' "$tree/MANIFEST" >"$work/files"

epoch=$(cat "$tree/cmake/source-date-epoch")
case $epoch in
'' | *[!0-9]*)
	echo "release.sh: cmake/source-date-epoch holds no time: '$epoch'" >&2
	exit 1
	;;
esac
SOURCE_DATE_EPOCH=$epoch
export SOURCE_DATE_EPOCH

tools/need.sh release
presets=$(tools/presets.py shipped)
# shellcheck disable=SC2086
tools/need.sh $presets

# configure PRESET: the preset's build of the tree, without its tests, with
# the settings given.
configure()
{
	set -- --preset "$1" -DBUILD_TESTING=OFF
	while IFS= read -r setting; do
		[ -z "$setting" ] || set -- "$@" "-D$setting"
	done <<-EOF
	$settings
	EOF
	(cd "$tree" && cmake "$@" >/dev/null)
}

# CPack's configuration holds the version that project() sets.
version=
mkdir "$work/packages"
for preset in $presets; do
	echo "release.sh: $preset"
	configure "$preset"
	if [ -z "$version" ]; then
		# shellcheck disable=SC2016
		printf '%s\n' "include(\"$tree/build/$preset/CPackConfig.cmake\")" \
		    'execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CPACK_PACKAGE_VERSION}")' \
		    >"$work/version.cmake"
		version=$(cmake -P "$work/version.cmake")
	fi
	(cd "$tree" && cmake --build --preset "$preset" --target package >/dev/null)
	# CPack writes its packages into the build folder's top, under the
	# names that the preset's mark gives.
	for package in $(tools/presets.py package "$preset" "$version"); do
		if [ ! -f "$tree/build/$preset/$package" ]; then
			echo "release.sh: $preset made no $package; its build folder holds:" >&2
			ls "$tree/build/$preset" >&2
			exit 1
		fi
		python3 tools/repack.py --epoch "$epoch" --into "$work/packages" \
		    "$tree/build/$preset/$package"
	done
done

name=sequence-listing-$version
mkdir "$work/$name"
(cd "$tree" && tar -cf - -T "$work/files") | tar -xf - -C "$work/$name"
tar -czf "$work/$name.tar.gz" -C "$work" "$name"
python3 tools/repack.py --epoch "$epoch" --into "$work/packages" "$work/$name.tar.gz"
# The record of the build environment, which SHA256SUMS covers too.
# shellcheck disable=SC2046,SC2086
python3 tools/buildinfo.py --source sequence-listing --version "$version" --epoch "$epoch" \
    --files "$work/packages" \
    --packages $(tools/need.sh --list release $presets) tar gzip dpkg \
    >"$work/$name.buildinfo"
mv "$work/$name.buildinfo" "$work/packages/"
(cd "$work/packages" && LC_ALL=C sha256sum -- * >SHA256SUMS)
if [ -n "$sign" ]; then
	tools/signatures.sh sign "$sign" "$work/packages"
fi

# Into the folder: an earlier release of ours goes first, file by file as
# its mark lists them, and the new mark is written before the files, so
# that a release cut short still leaves a folder that a new one replaces.
out=${out:-$top/build/release-$version}
check_folder "$out"
mkdir -p "$out"
if [ -f "$out/$mark" ]; then
	grep -v '^#' "$out/$mark" | while IFS= read -r old; do
		[ -z "$old" ] || rm -f -- "$out/$old"
	done
fi
{
	echo "# Written by tools/release.sh, which replaces the release in this"
	echo "# folder, the files below, and refuses a folder that holds others."
	(cd "$work/packages" && LC_ALL=C ls)
} >"$out/$mark"
chmod 644 "$out/$mark"
cp -p -- "$work/packages"/* "$out"/
echo "release.sh: $out"
cat "$out/SHA256SUMS"
