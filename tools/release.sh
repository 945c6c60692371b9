#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the whole release, from a clean checkout or an unpacked source
# tarball, into a folder that must be new or empty; doc/releasing.md says
# what it holds and how it is made the same bytes by anyone.
#
#     tools/release.sh [--sign KEY] [--settings-of RECORD] [-D NAME=VALUE]... [--] [FOLDER]
#
# Each -D is one of the project's own settings, SEQUENCE_LISTING_NAME,
# given to the configuring of every package; the release's record carries
# them, and --settings-of RECORD takes those of a release's record, so
# that the release is made again as it was configured.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/release.sh [--sign KEY] [--settings-of RECORD] [-D NAME=VALUE]..." \
	    "[--] [FOLDER]" >&2
	exit 2
}

# judge_setting NAME=VALUE WHERE: a setting as the record carries it, a
# line of a field, refused where it could not be carried whole or is not
# the project's own.
judge_setting()
{
	case $1 in
	SEQUENCE_LISTING_*=*) ;;
	*)
		echo "release.sh: $2 gives '$1': a release takes the project's own settings," \
		    "SEQUENCE_LISTING_NAME=VALUE, and no others" >&2
		exit 2
		;;
	esac
	if [[ ${1%%=*} = *[!A-Z0-9_]* ]] || [[ $1 = *[[:cntrl:]]* ]] ||
	    [[ $1 = *[[:space:]] ]]; then
		echo "release.sh: $2 gives '${1%%=*}' a value that the record cannot" \
		    "carry: a name of capitals, digits and _, and a value with no control" \
		    "character and no blank at its end" >&2
		exit 2
	fi
	# What Debian and rpm would refuse once every preset is built is
	# refused now.
	case $1 in
	SEQUENCE_LISTING_MAINTAINER=*) judge_maintainer "${1#*=}" ;;
	SEQUENCE_LISTING_URL=*)
		if [[ ! ${1#*=} =~ ^[a-z][a-z0-9+.-]*://[^[:space:]/]+ ]]; then
			echo "release.sh: SEQUENCE_LISTING_URL must be a URL with a scheme and a host," \
			    "as rpm's URL tag and npm's homepage take it, not '${1#*=}'" >&2
			exit 2
		fi
		;;
	esac
	settings+=("-D$1")
	# The record's one line for each setting, and the last one given wins,
	# as CMake's does.
	local index
	for index in "${!recorded[@]}"; do
		[ "${recorded[index]%%=*}" != "${1%%=*}" ] || unset 'recorded[index]'
	done
	recorded+=("$1")
}

args=("$@")
settings=()
recorded=()
binds=()
sign=
while [ "$#" -gt 0 ]; do
	case $1 in
	--sign)
		[ "$#" -ge 2 ] || usage
		sign=$2
		shift 2
		;;
	--settings-of)
		[ "$#" -ge 2 ] || usage
		if [ ! -f "$2" ]; then
			echo "release.sh: --settings-of $2: no such file" >&2
			exit 2
		fi
		binds+=(--path "$2")
		of=$(record_settings "$2")
		while IFS= read -r setting; do
			[ -z "$setting" ] || judge_setting "$setting" "$2"
		done <<<"$of"
		shift 2
		;;
	-D)
		[ "$#" -ge 2 ] || usage
		judge_setting "$2" "-D"
		shift 2
		;;
	-D*)
		judge_setting "${1#-D}" "-D"
		shift
		;;
	--)
		shift
		break
		;;
	-*) usage ;;
	*) break ;;
	esac
done
[ "$#" -le 1 ] || usage

if [ "$#" -eq 1 ] && [ -z "$1" ]; then
	echo "release.sh: refusing to write the release into '': an empty name names no folder" >&2
	echo "release.sh: name a new or empty folder, or none for build/release-VERSION" >&2
	exit 1
fi
# A folder named relative to where the command is run.
out=
if [ "$#" -eq 1 ]; then
	out=$(absolute "$1")
	check_folder "the release" "$out"
fi
# The work folder lies in TMPDIR, and every package is built in it.
check_tmpdir "which CPack's RPM generator takes in no path"
[ -z "$sign" ] || judge_gnupghome
# Without a folder, the release goes into the checkout's build/, named
# once the version is known.
if [ -n "$out" ]; then
	sandbox --output "the release" "$out" "${binds[@]}" -- "${args[@]}"
else
	sandbox --output-in "the release" "$(absolute "$(dirname "$0")/..")/build" "${binds[@]}" \
	    -- "${args[@]}"
fi
cd "$(dirname "$0")/.." || exit
top=$PWD

temp_dir
work=$temp
tree=$work/tree
mkdir "$tree" "$work/tmp" "$work/home"
# The compilers' own temporary files go with the work folder.
export TMPDIR=$work/tmp

# A key that cannot sign stops the release before anything is built.
[ -z "$sign" ] || tools/signatures.sh can-sign "$sign"

# The source tarball, which tools/tarball.sh makes of the checkout's
# commit or of the files that an unpacked tarball's MANIFEST lists, is
# what every package is built from.
tools/need.sh release
tools/tarball.sh "$work/source"
tarball=$(find "$work/source" -mindepth 1 -maxdepth 1 -name '*.tar.gz')
tar -xzf "$tarball" -C "$tree" --strip-components=1

# CMake comes first, to read the version, which names the default folder,
# and to list the shipped presets, the package presets; what they need
# comes once the folder is judged.  Every preset configures the same
# project, of one version and one source date, which the tarball holds.
mkdir "$work/logs"
logged "$work/logs/version" "configuring the source to read its version" \
    cmake -S "$tree" -B "$work/version" -DBUILD_TESTING=OFF
version=$(fact "$work/version/facts.json" .version)
epoch=$(fact "$work/version/facts.json" .source_date_epoch)
export SOURCE_DATE_EPOCH=$epoch
if [ -z "$out" ]; then
	out=$top/build/release-$version
	output_name "$out"
fi
presets=$(presets package)
# shellcheck disable=SC2086
tools/need.sh release debian $presets

mkdir "$work/packages" "$work/made"
builds=()
for preset in $presets; do
	echo "release.sh: $preset"
	log=$work/logs/$preset
	logged "$log.configure" "$preset's configure" \
	    env -C "$tree" cmake --preset "$preset" -DBUILD_TESTING=OFF "${settings[@]}"
	logged "$log.build" "$preset's build" env -C "$tree" cmake --build --preset "$preset"
	# CPack writes each of the preset's packages into a folder of its own,
	# and names in the build's facts the files that each generator made;
	# a generator that made none stops the release.
	made=$work/made/$preset
	# Every preset builds in build/PRESET, as the presets' base says.
	builds+=("$tree/build/$preset")
	facts=$tree/build/$preset/facts.json
	# rpmbuild keeps a database in HOME, which is the work folder's.
	logged "$log.cpack" "$preset's packages (cpack)" \
	    env -C "$tree" HOME="$work/home" cpack --preset "$preset" -B "$made"
	generators=$(fact "$facts" '.generators[]')
	while IFS= read -r generator; do
		if ! fact "$facts" ".packages[\"$generator\"][]" >/dev/null; then
			echo "release.sh: $preset's CPack generator $generator made no package" >&2
			exit 1
		fi
	done <<<"$generators"
	# CPack has written each in its canonical form, as the package tests
	# check it, and the release ships those bytes.
	packages=$(fact "$facts" '.packages[][]')
	while IFS= read -r package; do
		case $package in
		*.tar.gz | *.tgz | *.zip | *.rpm) cp -- "$package" "$work/packages/" ;;
		*)
			echo "release.sh: $preset made $package, which is no kind of package that the" \
			    "release knows" >&2
			exit 1
			;;
		esac
		chmod 644 "$work/packages/${package##*/}"
	done <<<"$packages"
done

# The container image of the static programs, from their archives, of
# the builds whose facts name an OCI platform.
tools/oci.sh "$work/packages" "${builds[@]}"

name=sequence-listing-$version
if [ "$tarball" != "$work/source/$name.tar.gz" ]; then
	echo "release.sh: tools/tarball.sh made $tarball, not $name.tar.gz" >&2
	exit 1
fi
cp -- "$tarball" "$work/packages/"
# The Debian source package of that tarball, and the binary packages built
# from it, as the .changes that dpkg-buildpackage writes lists them.
tools/debian.sh "${settings[@]}" "$work/packages/$name.tar.gz" "$work/debian"
cp -p -- "$work/debian"/* "$work/packages/"
# The record of the build environment, which SHA256SUMS covers too.
# shellcheck disable=SC2086
needed=$(tools/need.sh --list release debian $presets)
# shellcheck disable=SC2086
tools/record.sh "${recorded[@]/#/--setting=}" sequence-listing "$version" "$work/packages" \
    $needed >"$work/$name.buildinfo"
mv "$work/$name.buildinfo" "$work/packages/"
# The shell sorts the names by the locale's collation; C's is the same
# everywhere.
(cd "$work/packages" && LC_ALL=C && sha256sum -- * >SHA256SUMS)
chmod 644 "$work/packages/SHA256SUMS"
if [ -n "$sign" ]; then
	tools/signatures.sh sign "$sign" "$work/packages"
fi

# Into the folder that the sandbox renames onto the target once the
# release is whole, which rename(2) does at once and only where the target
# is missing or empty; until then the target is as it was.
cp -p -- "$work/packages"/* "$output"/
echo "release.sh: $out"
cat "$work/packages/SHA256SUMS"
