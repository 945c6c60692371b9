#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Rebuilds a release in a clean room and compares it with the published
# one: a fresh Debian root, made with mmdebstrap, of the Debian release and
# for the architectures that the release's record names, that holds the
# packages that the record lists and nothing else, at the recorded
# versions where the archive still has them.  Inside it, with no
# network, tools/release.sh makes the release from the source tarball
# alone, configured with the settings that the record carries, and its
# SHA256SUMS must be the published one.  Where it is not,
# the script names the packages whose versions differ from the record and
# the files that one of the two releases holds alone, and shows
# diffoscope's report on each file of both that differs, and every field
# of the two records that differs.  It exits 0 where the rebuild is
# identical, every byte of every file, its record's every field among
# them; 1 where it differs; and 3 where the archive no longer has some
# recorded versions, so that the rebuild's record cannot be the same, and
# all else is: every other file is the same bytes, and the records
# differ only in those packages' versions.  It names each of those
# versions, and each that the archive can never have had, newer than its
# newest, which no rebuild passes.  A release whose tarball's folder is
# not of the release's name is refused before anything is installed.
#
#     tools/rebuild.sh [--mirror MIRROR]... [--key PUBLIC-KEY] RELEASE-FOLDER
#     tools/rebuild.sh [--mirror MIRROR]... [--key PUBLIC-KEY] TARBALL BUILDINFO SHA256SUMS
#
# Each MIRROR is one that mmdebstrap takes: a URL, a sources line or a
# sources file; without one, the root's packages come from this machine's
# own apt sources where the record names its Debian release, and from
# mmdebstrap's default mirror otherwise.  apt is told to prefer each
# recorded version, and the script names those that the archive no longer
# has; every package that the record does not name is purged from the root
# before the build.  Debian's archive keeps only current versions; long
# after a release, name Debian's snapshot archive at a time when the
# recorded versions were current, such as the release's day:
#
#     tools/rebuild.sh \
#         --mirror 'deb [check-valid-until=no] SNAPSHOT-URL/20250520T000000Z/ bookworm main' \
#         --mirror 'deb [check-valid-until=no] SNAPSHOT-SECURITY-URL/20250520T000000Z/ bookworm-security main' \
#         RELEASE-FOLDER
#
# It runs as root, or as an ordinary user with subordinate ids: a line for
# the user in both /etc/subuid and /etc/subgid, as useradd writes for a new
# user and usermod --add-subuids 100000-165535 --add-subgids 100000-165535
# NAME adds, and newuidmap (Debian's uidmap).  The root needs about 4.7 GiB
# in /var/tmp; tools/root.sh says how it goes, however the script ends.
# It installs what tools/needs.txt lists for rebuild.
#
# Before anything is installed or built, what it is given is checked with
# tools/signatures.sh: every file that SHA256SUMS names in the release
# folder, or the tarball and the record, must hold the checksum that
# SHA256SUMS gives, other files of the folder are named and left out, and with
# PUBLIC-KEY, SHA256SUMS and the tarball must be signed by that key.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/rebuild.sh [--mirror MIRROR]... [--key PUBLIC-KEY]" \
	    "RELEASE-FOLDER | TARBALL BUILDINFO SHA256SUMS" >&2
	exit 2
}
args=("$@")
mirrors=()
key=
while [ "$#" -gt 0 ]; do
	case $1 in
	--mirror | --key)
		[ "$#" -ge 2 ] || usage
		if [ "$1" = --mirror ]; then
			mirrors+=("$2")
		else
			key=$2
		fi
		shift 2
		;;
	--)
		shift
		break
		;;
	-*)
		echo "rebuild.sh: it has no option $1; -- goes before a name that begins with a dash" >&2
		usage
		;;
	*) break ;;
	esac
done
[ "$#" -eq 1 ] || [ "$#" -eq 3 ] || usage
for given in "$@" ${key:+"$key"}; do
	if [ ! -e "$given" ] && [ ! -L "$given" ]; then
		echo "rebuild.sh: $given does not exist" >&2
		exit 1
	fi
done
signatures=$(absolute "$(dirname "$0")")/signatures.sh
[ -z "$key" ] || key=$(absolute "$key")
temp_dir
work=$temp

# check FOLDER [--partial]: the release in FOLDER checks, with the key
# where there is one.
check()
{
	local status=0
	if [ -n "$key" ]; then
		"$signatures" verify ${2:+"$2"} "$key" "$1" || status=$?
	else
		"$signatures" checksums ${2:+"$2"} "$1" || status=$?
	fi
	if [ "$status" -ne 0 ]; then
		echo "rebuild.sh: what it was given does not check against its SHA256SUMS;" \
		    "nothing is installed or built" >&2
		exit 1
	fi
}

# The files that the rebuild reads are the ones that were checked: copies,
# in a folder of its own, of the release folder's files, or of the three
# files given, with their signatures where they lie beside them, under the
# names that SHA256SUMS gives them.
if [ "$#" -eq 1 ]; then
	if [ ! -d "$1" ]; then
		echo "rebuild.sh: $1 is not a folder; give a release's folder, or its" \
		    "tarball, record and SHA256SUMS" >&2
		exit 1
	fi
	# The folder as it is given, then the copy that the rebuild reads,
	# since the folder may change while what it needs is installed.
	given=$(absolute "$1")
	check "$given"
	folder=$work/published
	mkdir "$folder"
	# Only what SHA256SUMS names and its signatures: the folder may hold
	# other files, which the check names and does not judge, a pipe that
	# a copy would read forever among them.
	read_checksums "$given/SHA256SUMS"
	name=$(release_name "$given/SHA256SUMS")
	for file in SHA256SUMS SHA256SUMS.asc "$name.tar.gz.asc" "${checksum_names[@]}"; do
		if [ -f "$given/$file" ] && [ ! -L "$given/$file" ]; then
			cp -- "$given/$file" "$folder/"
		elif [ -e "$given/$file" ] || [ -L "$given/$file" ]; then
			echo "rebuild.sh: $given/$file is not a regular file" >&2
			exit 1
		fi
	done
	echo "rebuild.sh: checking the copy of it that the rebuild reads"
	check "$folder"
	sums=$folder/SHA256SUMS
	name=$(release_name "$sums")
else
	for given in "$@"; do
		if [ ! -f "$given" ]; then
			echo "rebuild.sh: $given is not a file" >&2
			exit 1
		fi
	done
	name=$(release_name "$(absolute "$3")")
	folder=$work/published
	mkdir "$folder"
	cp -- "$1" "$folder/$name.tar.gz"
	cp -- "$2" "$folder/$name.buildinfo"
	cp -- "$3" "$folder/SHA256SUMS"
	[ ! -f "$1.asc" ] || cp -- "$1.asc" "$folder/$name.tar.gz.asc"
	[ ! -f "$3.asc" ] || cp -- "$3.asc" "$folder/SHA256SUMS.asc"
	echo "rebuild.sh: checking $1 and $2 against $3, copied into a folder of its own" \
	    "as $name.tar.gz and $name.buildinfo"
	check "$folder" --partial
	sums=$folder/SHA256SUMS
fi
tarball=$folder/$name.tar.gz
buildinfo=$folder/$name.buildinfo
# A release's record is some tens of KB, and its lines short.
bounded "$buildinfo" 4194304 4096
# The published checksums, as read_checksums reads them, for the
# comparisons below, which compare sums rather than the text they are
# written in.
checksums "$sums" >"$work/SHA256SUMS"

# The tarball holds one folder, in which the release is made, of the
# release's name, which the release made again in it is named by.
tree=$(tar -tzf "$tarball" | sed 's,/.*,,' | LC_ALL=C sort -u)
case $tree in
'' | */* | *$'\n'* | . | ..)
	echo "rebuild.sh: $tarball does not hold one folder: $tree" >&2
	exit 1
	;;
esac
if [ "$tree" != "$name" ]; then
	echo "rebuild.sh: the release is named $name, by its SHA256SUMS and record, but its" \
	    "tarball holds $tree/; nothing is installed or built" >&2
	exit 1
fi

# What it is given has been judged; the rebuild works in a sandbox, which
# judges it again, in which what it is given, a mirror's sources file
# among it, stays the caller's.
binds=()
for given in "${args[@]}"; do
	binds+=(--path "$given")
done
sandbox "${binds[@]}" -- "${args[@]}"
cd "$(dirname "$0")/.." || exit
tools/need.sh rebuild
# shellcheck source=tools/root.sh
. tools/root.sh
root_mirrors=("${mirrors[@]}")

# field RECORD NAME: the value of a field of a record, which holds one
# paragraph with that field.
field()
{
	local paragraphs
	paragraphs=$(grep-dctrl --count '' "$1")
	if [ "$paragraphs" -ne 1 ]; then
		echo "rebuild.sh: $1 holds $paragraphs paragraphs, not one" >&2
		return 1
	fi
	grep-dctrl --no-field-names --show-field="$2" --field="$2" --pattern='' "$1" || {
		echo "rebuild.sh: $1 has no field $2" >&2
		return 1
	}
}

# packages RECORD: its Installed-Build-Depends, a package a line as
# NAME[:ARCH]=VERSION, where a package of the build's own architecture or
# of none is named without its ARCH.
packages()
{
	local depends
	depends=$(field "$1" Installed-Build-Depends)
	echo "$depends" | tr ',' '\n' | while read -r package relation version; do
		[ -n "$package" ] || continue
		if [ "$relation" != "(=" ] || [ "${version%)}" = "$version" ]; then
			echo "rebuild.sh: $1 records '$package $relation $version', not NAME (= VERSION)" >&2
			return 1
		fi
		echo "${package%:"$native"}=${version%)}"
	done | LC_ALL=C sort -u
}

native=$(field "$buildinfo" Build-Architecture)
packages "$buildinfo" >"$work/recorded"
# The Debian release is base-files', whose version begins with its number.
base_files=$(sed -n 's/^base-files=//p' "$work/recorded")
number=${base_files%%.*}
suite=$(awk -F, -v number="$number" '$1 == number { print $3 }' /usr/share/distro-info/debian.csv)
if [ -z "$base_files" ] || [ -z "$suite" ]; then
	echo "rebuild.sh: the record's base-files, '$base_files', is of no Debian release" \
	    "that /usr/share/distro-info/debian.csv names" >&2
	exit 1
fi
architectures=$(sed -n 's/^[^:=]*:\([^=]*\)=.*/\1/p' "$work/recorded" | sort -u | tr '\n' ,)
echo "rebuild.sh: $name, as recorded on Debian $number ($suite) for $native:" \
    "$(wc -l <"$work/recorded") packages"

# The recorded versions where the archive has them, the archive's own where
# it has not: apt prefers each recorded version above any other, downgrades
# among them, and takes the candidate of a package whose recorded version
# the archive lacks.
sort -u "$work/recorded" | sed 's/^\([^:=]*\)[^=]*=\(.*\)/\1 \2/' | sort -u |
    while read -r package version; do
	printf 'Package: %s\nPin: version %s\nPin-Priority: 1001\n\n' "$package" "$version"
done >"$work/preferences"
sed 's/=.*//' "$work/recorded" >"$work/install"
mapfile -t names <"$work/install"

# Before the recorded packages are installed, apt is asked, in the root,
# whether it can install them, so that where it cannot, its own message,
# which mmdebstrap --quiet keeps to itself, says which and why.
# In the root, once the packages are in: every version that the archive
# has of the recorded packages, for the verdict; then every package that
# the record lacks is purged (mmdebstrap's own apt, and usrmerge, which a
# root of Debian 12 has where another took usr-is-merged), which the
# record's packages, that hold all that they depend on, do without, so
# that the root holds what the record names and nothing else, and the
# rebuild's record can be the same; then the release, made from the source
# tarball alone with no network, configured with the record's settings,
# whose status and log come out with it.
quoted()
{
	printf '%q' "$1"
}
echo "rebuild.sh: making the release in the root, with no network, configured as" \
    "the record's Release-Settings say"
made=0
# The root's packages are all there before its hooks, which purge apt.
# shellcheck disable=SC2034
root_cache_first=yes
# shellcheck disable=SC2016
new_root "$suite" "$native${architectures:+,${architectures%,}}" \
    --setup-hook="upload $(quoted "$work/preferences") /etc/apt/preferences.d/recorded" \
    --essential-hook="chroot \"\$1\" apt-get --simulate --quiet=2 install $(printf '%q ' "${names[@]}") >/dev/null" \
    --include="$(paste -sd, "$work/install")" \
    --customize-hook='mkdir "$1/rebuild"' \
    "$(in_root sh -c 'apt-cache show --all-versions "$@" >/rebuild/archive' sh "${names[@]}")" \
    --customize-hook="upload $(quoted "$work/install") /rebuild/wanted" \
    "$(in_root sh -c 'dpkg-query -W -f "\${db:Status-Status} \${Package}:\${Architecture}\n" >/rebuild/query &&
	sed -n "/^installed /{s///;s/:all\$//;s/:$1\$//;p}" /rebuild/query >/rebuild/unsorted &&
	LC_ALL=C sort -u -o /rebuild/installed /rebuild/unsorted &&
	LC_ALL=C sort -u -o /rebuild/wanted /rebuild/wanted &&
	LC_ALL=C comm -23 /rebuild/installed /rebuild/wanted >/rebuild/extra || exit
	[ -s /rebuild/extra ] || exit 0
	echo "rebuild.sh: purging from the root what the record lacks:" $(cat /rebuild/extra)
	dpkg --purge $(cat /rebuild/extra) >/rebuild/purge.log 2>&1 || { cat /rebuild/purge.log; exit 1; }' \
    sh "$native")" \
    --customize-hook="copy-in $(quoted "$tarball") $(quoted "$buildinfo") /rebuild" \
    "$(in_root tar -xzf "/rebuild/${tarball##*/}" -C /rebuild)" \
    "$(in_root --no-net sh -c '(cd "/rebuild/$1" && tools/release.sh --settings-of "/rebuild/$2" /rebuild/release) >/rebuild/release.log 2>&1; echo "$?" >/rebuild/status' \
    sh "$tree" "${buildinfo##*/}")" \
    --customize-hook="copy-out /rebuild/archive /rebuild/release.log /rebuild/status $(quoted "$work")" \
    --customize-hook='[ "$(cat "$1/rebuild/status")" -eq 0 ]' \
    --customize-hook="copy-out /rebuild/release $(quoted "$work")" ||
    made=$?
if [ -f "$work/status" ] && [ "$(cat "$work/status")" -ne 0 ]; then
	cat "$work/release.log" >&2
	echo "rebuild.sh: the release command failed in the root" >&2
	exit 1
fi
if [ "$made" -ne 0 ]; then
	echo "rebuild.sh: mmdebstrap could not make the root or run the release in it" >&2
	exit 1
fi

# Which recorded versions the archive has, as NAME[:ARCH]=VERSION.
grep-dctrl --no-field-names --show-field=Package,Architecture,Version '' "$work/archive" >"$work/fields"
awk -v RS= -v native="$native" '{
	if ($2 == native || $2 == "all") print $1 "=" $3; else print $1 ":" $2 "=" $3
}' "$work/fields" | LC_ALL=C sort -u >"$work/available"
LC_ALL=C comm -23 "$work/recorded" "$work/available" >"$work/missing"
# A recorded version newer than every version of its package that the
# archive has was never in it, since a suite's versions only go up; of
# the others, the archive alone cannot say whether it had them, which a
# snapshot of the day of the release, given as --mirror, can.
: >"$work/never"
: >"$work/unchecked"
while IFS='=' read -r package version; do
	newest=
	while IFS= read -r candidate; do
		if [ -z "$newest" ] || LC_ALL=C.UTF-8 dpkg --compare-versions "$candidate" gt "$newest"; then
			newest=$candidate
		fi
	done < <(LC_ALL=C.UTF-8 awk -F= -v package="$package" '$1 == package { print $2 }' \
	    "$work/available")
	if [ -z "$newest" ]; then
		echo "$package=$version, of a package that the archive does not have" >>"$work/never"
	elif LC_ALL=C.UTF-8 dpkg --compare-versions "$version" gt "$newest"; then
		echo "$package=$version, newer than the archive's newest, $newest" >>"$work/never"
	else
		echo "$package=$version, where the archive has $newest" >>"$work/unchecked"
	fi
done <"$work/missing"
if [ -s "$work/never" ]; then
	echo "rebuild.sh: the record names versions that the archive never had:"
	sed 's/^/  /' "$work/never"
fi
if [ -s "$work/unchecked" ]; then
	echo "rebuild.sh: the archive no longer has these recorded versions, and the rebuild" \
	    "took the archive's own; whether they were ever Debian's is unchecked here (a" \
	    "snapshot mirror of the release's day would have them):"
	sed 's/^/  /' "$work/unchecked"
fi

# show COMMAND...: runs diff or diffoscope, for which status 1 means that
# the two differ, and says where it failed.
show()
{
	local status=0
	"$@" || status=$?
	[ "$status" -le 1 ] || echo "rebuild.sh: $1 failed, with status $status" >&2
}

rebuilt=$work/release
checksums "$rebuilt/SHA256SUMS" >"$work/rebuilt.sums"
if cmp -s "$work/SHA256SUMS" "$work/rebuilt.sums"; then
	echo "rebuild.sh: the rebuild is identical to the published release:"
	cat "$work/SHA256SUMS"
	exit 0
fi
# Which files differ, by the two lists of checksums: those that one of the
# two releases holds alone, and those of both whose checksums differ.
listed()
{
	cut -c 67- "$1" | LC_ALL=C sort -u
}
listed "$work/SHA256SUMS" >"$work/published.names"
listed "$work/rebuilt.sums" >"$work/rebuilt.names"
LC_ALL=C comm -23 "$work/published.names" "$work/rebuilt.names" >"$work/unmade"
LC_ALL=C comm -13 "$work/published.names" "$work/rebuilt.names" >"$work/unpublished"
LC_ALL=C sort "$work/SHA256SUMS" >"$work/published.sorted"
LC_ALL=C sort "$work/rebuilt.sums" >"$work/rebuilt.sorted"
LC_ALL=C comm -3 "$work/published.sorted" "$work/rebuilt.sorted" | sed 's/^\t//' >"$work/unlike"
listed "$work/unlike" | LC_ALL=C comm -12 - "$work/published.names" |
    LC_ALL=C comm -12 - "$work/rebuilt.names" >"$work/differing"
packages "$rebuilt/$name.buildinfo" >"$work/rebuilt"
# Where the archive no longer has some recorded versions, the rebuild's
# record cannot be the published one, nor SHA256SUMS its line; what
# matters then is that every other file is the same bytes.
grep -v " $name.buildinfo\$" "$work/SHA256SUMS" >"$work/published-sums"
grep -v " $name.buildinfo\$" "$work/rebuilt.sums" >"$work/rebuilt-sums"
# The packages whose versions the two records differ in, and those whose
# recorded versions the archive lacks, by name.
LC_ALL=C comm -3 "$work/recorded" "$work/rebuilt" | sed 's/^\t//; s/=.*//' | sort -u >"$work/changed"
sed 's/=.*//' "$work/missing" | sort -u >"$work/lacked"
# Every field of the two records but their packages' versions, and their
# list of the release's files, whose sums the record's own line alone
# changes, must be the same.
other_fields()
{
	LC_ALL=C.UTF-8 awk '
		/^[^ \t]/ { skip = /^(Installed-Build-Depends|Checksums-[^:]*):/ }
		!skip' "$1"
}
other_fields "$buildinfo" >"$work/published.fields"
other_fields "$rebuilt/$name.buildinfo" >"$work/rebuilt.fields"
if [ -s "$work/missing" ] && [ ! -s "$work/never" ] &&
    cmp -s "$work/published-sums" "$work/rebuilt-sums" &&
    cmp -s "$work/changed" "$work/lacked" &&
    cmp -s "$work/published.fields" "$work/rebuilt.fields"; then
	echo "rebuild.sh: the source tarball and every package are identical to the" \
	    "published ones, and so is every field of the record but the versions of the" \
	    "packages that the archive no longer has (< recorded, > rebuilt):"
	show diff "$work/recorded" "$work/rebuilt"
	echo "rebuild.sh: not identical, then: it exits 3"
	exit 3
fi
if ! cmp -s "$work/published.fields" "$work/rebuilt.fields"; then
	echo "rebuild.sh: the records differ beyond the packages' versions (< published," \
	    "> rebuilt):" >&2
	show diff "$work/published.fields" "$work/rebuilt.fields" >&2
fi

echo "rebuild.sh: the rebuild differs from the published release:" >&2
show diff "$work/SHA256SUMS" "$work/rebuilt.sums" >&2
mapfile -t unmade <"$work/unmade"
mapfile -t unpublished <"$work/unpublished"
if [ "${#unmade[@]}" -gt 0 ]; then
	echo "rebuild.sh: the rebuild made no ${unmade[*]}, which the published release holds" >&2
fi
if [ "${#unpublished[@]}" -gt 0 ]; then
	echo "rebuild.sh: the rebuild made ${unpublished[*]}, which the published release" \
	    "does not hold" >&2
fi
if ! cmp -s "$work/recorded" "$work/rebuilt"; then
	echo "rebuild.sh: packages whose versions differ from the record (< recorded, > rebuilt):" >&2
	show diff "$work/recorded" "$work/rebuilt" >&2
fi
while IFS= read -r file; do
	if [ -f "$folder/$file" ]; then
		show diffoscope --text - "$folder/$file" "$rebuilt/$file" >&2
	else
		echo "rebuild.sh: $file differs; the published one is not here to show how" >&2
	fi
done <"$work/differing"
exit 1
