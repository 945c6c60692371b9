#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Writes the record of how a release was built, a .buildinfo as
# deb-buildinfo(5) defines it, to standard output.  dpkg's own
# dpkg-genbuildinfo writes it, from a control file, a changelog and a list
# of files made here for it, since the release has no debian/ folder: the
# checksums of every file in FOLDER, and in Installed-Build-Depends the
# installed version of every Essential package, of build-essential and of
# the named packages, and of all that they depend on.
#
#     tools/record.sh [--setting=NAME=VALUE]... SOURCE VERSION FOLDER PACKAGE...
#
# Each setting, one that the release was configured with, is a line of
# the record's Release-Settings field, which tools/release.sh
# --settings-of reads.
# Each PACKAGE is a Debian package's name, as PACKAGE:ARCH for another
# architecture's; SOURCE_DATE_EPOCH must hold the source's date.  Nothing
# in the record depends on who writes it, where or when: it is written
# under a fixed environment, from /, and its Build-Date is the source's.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

settings=()
while [ "$#" -gt 0 ]; do
	case $1 in
	--setting=*=*) settings+=("${1#--setting=}") ;;
	*) break ;;
	esac
	shift
done
if [ "$#" -lt 4 ]; then
	echo "usage: tools/record.sh [--setting=NAME=VALUE]... SOURCE VERSION FOLDER PACKAGE..." >&2
	exit 2
fi
source=$1
version=$2
folder=$(cd "$3" && pwd -P)
shift 3
epoch=${SOURCE_DATE_EPOCH-}
case $epoch in
'' | *[!0-9]*)
	echo "record.sh: SOURCE_DATE_EPOCH holds no time: '$epoch'" >&2
	exit 1
	;;
esac

temp_dir
work=$temp

# dpkg-genbuildinfo reads the source's name and the build's dependencies
# from the control file, and the version from the changelog's entry, whose
# other words the record does not carry.
{
	echo "Source: $source"
	echo "Build-Depends: $(printf '%s\n' "$@" | paste -sd, - | sed 's/,/, /g')"
	echo
	echo "Package: $source"
	echo "Architecture: any"
	echo "Description: the release's files"
} >"$work/control"
{
	echo "$source ($version) unstable; urgency=medium"
	echo
	echo "  * Release $version."
	echo
	echo " -- The $source developers <nobody@invalid>  $(LC_ALL=C date -u -R -d "@$epoch")"
} >"$work/changelog"
# The files, as debian/files lists them; the .deb's name says its package
# and architecture, and every other file is listed as it is.
(cd "$folder" && LC_ALL=C && for file in *; do echo "$file - -"; done) >"$work/files"

# Under env -i, the record's Environment is the one variable that the
# build depends on, SOURCE_DATE_EPOCH; from /, it has no Build-Path; it
# has no Build-Kernel-Version unless asked.  Its Build-Date is the time it
# is written, which gives way to the source's.
(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SOURCE_DATE_EPOCH="$epoch" \
    dpkg-genbuildinfo --build=binary -O -c"$work/control" -l"$work/changelog" \
    -f"$work/files" -u"$folder") >"$work/generated"
# Build-Tainted-By names what dpkg-genbuildinfo finds on this machine
# beyond its packages, such as programs in /usr/local, which a fresh root
# does not have; the build uses none of them, and the field goes, so that
# every machine with the same packages writes the same record.
awk '/^[^ \t]/ { skip = /^Build-Tainted-By:/ } !skip' "$work/generated" >"$work/record"
date=$(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S +0000')
sed "s/^Build-Date: .*/Build-Date: $date/" "$work/record"
if [ "${#settings[@]}" -gt 0 ]; then
	echo "Release-Settings:"
	printf ' %s\n' "${settings[@]}"
fi
