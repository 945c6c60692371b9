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
# alone, and its SHA256SUMS must be the published one.  Where it is not,
# the script names the packages whose versions differ from the record and
# shows diffoscope's report on each file that differs.  Where the archive
# no longer has some recorded versions, the rebuild's own record cannot be
# the same; it passes then if every other file is.
#
#     tools/rebuild.sh [--mirror MIRROR]... RELEASE-FOLDER
#     tools/rebuild.sh [--mirror MIRROR]... TARBALL BUILDINFO SHA256SUMS
#
# Each MIRROR is one that mmdebstrap takes: a URL, a sources line or a
# sources file; without one, the root's packages come from this machine's
# own apt sources where the record names its Debian release, and from
# mmdebstrap's default mirror otherwise.  It runs as root, or as an
# ordinary user with subordinate ids (see tools/root.sh, which also says
# how the root goes, however the script ends).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/rebuild.sh [--mirror MIRROR]... RELEASE-FOLDER | TARBALL BUILDINFO SHA256SUMS" >&2
	exit 2
}
mirrors=()
while [ "$#" -gt 0 ]; do
	case $1 in
	--mirror)
		[ "$#" -ge 2 ] || usage
		mirrors+=("$2")
		shift 2
		;;
	-*) usage ;;
	*) break ;;
	esac
done
here=$PWD
absolute()
{
	case $1 in
	/*) echo "$1" ;;
	*) echo "$here/$1" ;;
	esac
}
if [ "$#" -eq 1 ] && [ -d "$1" ]; then
	folder=$(absolute "$1")
	sums=$folder/SHA256SUMS
	[ -f "$sums" ] || {
		echo "rebuild.sh: $folder holds no SHA256SUMS" >&2
		exit 1
	}
	name=$(release_name "$sums")
	tarball=$folder/$name.tar.gz
	buildinfo=$folder/$name.buildinfo
elif [ "$#" -eq 3 ]; then
	tarball=$(absolute "$1")
	buildinfo=$(absolute "$2")
	sums=$(absolute "$3")
	name=$(release_name "$sums")
else
	usage
fi
for file in "$tarball" "$buildinfo" "$sums"; do
	[ -f "$file" ] || {
		echo "rebuild.sh: $file is missing" >&2
		exit 1
	}
done

# The tarball holds one folder, in which the release is made.
tree=$(tar -tzf "$tarball" | sed 's,/.*,,' | sort -u)
case $tree in
'' | */* | *$'\n'* | . | ..)
	echo "rebuild.sh: $tarball does not hold one folder: $tree" >&2
	exit 1
	;;
esac

cd "$(dirname "$0")/.." || exit
tools/need.sh rebuild
# shellcheck source=tools/root.sh
. tools/root.sh
root_mirrors=("${mirrors[@]}")

temp_dir
work=$temp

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

# In the root, once the packages are in: every version that the archive
# has of the recorded packages, for the verdict; then every package that
# the record lacks is purged (mmdebstrap's own apt, and usrmerge, which a
# root of Debian 12 has where another took usr-is-merged), which the
# record's packages, that hold all that they depend on, do without, so
# that the root holds what the record names and nothing else, and the
# rebuild's record can be the same; then the release, made from the source
# tarball alone with no network, whose status and log come out with it.
quoted()
{
	printf '%q' "$1"
}
echo "rebuild.sh: making the release in the root, with no network"
made=0
# shellcheck disable=SC2016
new_root "$suite" "$native${architectures:+,${architectures%,}}" \
    --setup-hook="upload $(quoted "$work/preferences") /etc/apt/preferences.d/recorded" \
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
    --customize-hook="copy-in $(quoted "$tarball") /rebuild" \
    "$(in_root tar -xzf "/rebuild/${tarball##*/}" -C /rebuild)" \
    "$(in_root --no-net sh -c '(cd "/rebuild/$1" && tools/release.sh /rebuild/release) >/rebuild/release.log 2>&1; echo "$?" >/rebuild/status' \
    sh "$tree")" \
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
if [ -s "$work/missing" ]; then
	echo "rebuild.sh: the archive no longer has these recorded versions; the" \
	    "rebuild took the archive's own instead:"
	sed 's/^/  /' "$work/missing"
fi

rebuilt=$work/release
if cmp -s "$sums" "$rebuilt/SHA256SUMS"; then
	echo "rebuild.sh: the rebuild is identical to the published release:"
	cat "$sums"
	exit 0
fi
# Which files differ, and how the environment does.
folder=$(dirname "$sums")
differing=
for file in "$rebuilt"/*; do
	published=$folder/${file##*/}
	cmp -s "$file" "$published" 2>/dev/null || differing="$differing ${file##*/}"
done
packages "$rebuilt/$name.buildinfo" >"$work/rebuilt"
# Where the archive no longer has some recorded versions, the rebuild's
# record cannot be the published one, nor SHA256SUMS its line; what
# matters then is that every other file is the same bytes.
grep -v " $name.buildinfo\$" "$sums" >"$work/published-sums"
grep -v " $name.buildinfo\$" "$rebuilt/SHA256SUMS" >"$work/rebuilt-sums"
others=
for file in $differing; do
	case $file in
	SHA256SUMS | "$name.buildinfo") ;;
	*) others="$others $file" ;;
	esac
done
# The packages whose versions the two records differ in, and those whose
# recorded versions the archive lacks, by name.
LC_ALL=C comm -3 "$work/recorded" "$work/rebuilt" | sed 's/^\t//; s/=.*//' | sort -u >"$work/changed"
sed 's/=.*//' "$work/missing" | sort -u >"$work/lacked"
if [ -s "$work/missing" ] && [ -z "$others" ] &&
    cmp -s "$work/published-sums" "$work/rebuilt-sums" &&
    cmp -s "$work/changed" "$work/lacked"; then
	echo "rebuild.sh: the source tarball and every package are identical to the" \
	    "published ones; only the record differs, in the packages whose recorded" \
	    "versions the archive no longer has (< recorded, > rebuilt):"
	diff "$work/recorded" "$work/rebuilt" || true
	exit 0
fi
echo "rebuild.sh: the rebuild differs from the published release:$differing" >&2
diff "$sums" "$rebuilt/SHA256SUMS" >&2 || true
echo "rebuild.sh: packages whose versions differ from the record (< recorded, > rebuilt):" >&2
diff "$work/recorded" "$work/rebuilt" >&2 || true
for file in $differing; do
	if [ -f "$folder/$file" ]; then
		diffoscope --text - "$folder/$file" "$rebuilt/$file" >&2 || true
	else
		echo "rebuild.sh: $file is not in the published release" >&2
	fi
done
exit 1
