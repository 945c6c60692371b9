#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Rebuilds a release in a clean room and compares it with the published
# one: a fresh Debian root, made with mmdebstrap from the configured Debian
# mirror, for the release and architecture that the release's .buildinfo
# names, that holds Debian's base system and the packages that the record
# lists, at the recorded versions where the archive still has them.  Inside
# it, with no network, tools/release.sh makes the release from the source
# tarball alone, and its SHA256SUMS must be the published one.  Where it is
# not, the script names the packages whose versions differ from the record
# and shows diffoscope's report on each file that differs.  Where the
# archive no longer has some recorded versions, the rebuild's own record
# cannot be the same; it passes then if every other file is.
#
#     tools/rebuild.sh RELEASE-FOLDER
#     tools/rebuild.sh TARBALL BUILDINFO SHA256SUMS
#
# The root is removed afterwards, however the script ends (see
# tools/root.sh).  It must be run as root, which mmdebstrap, chroot and
# the mounts need.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
	echo "rebuild.sh: run it as root: making a Debian root with mmdebstrap," \
	    "and building in it with chroot, need root" >&2
	exit 1
fi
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
	echo "usage: tools/rebuild.sh RELEASE-FOLDER | TARBALL BUILDINFO SHA256SUMS" >&2
	exit 2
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

temp_dir
work=$temp

# The record: its architecture, each package as NAME[:ARCH]=VERSION, and
# its Debian release, base-files', whose version begins with its number.
native=$(sed -n 's/^Build-Architecture: //p' "$buildinfo")
sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),*$/\1=\2/p' \
    "$buildinfo" | sed "s/^\([^:=]*\):$native=/\1=/" >"$work/recorded"
base_files=$(sed -n 's/^base-files=//p' "$work/recorded")
suite=$(awk -F, -v number="${base_files%%.*}" '$1 == number { print $3 }' /usr/share/distro-info/debian.csv)
if [ -z "$base_files" ] || [ -z "$suite" ]; then
	echo "rebuild.sh: the record's base-files, '$base_files', is of no Debian release" \
	    "that /usr/share/distro-info/debian.csv names" >&2
	exit 1
fi
architectures=$(sed -n 's/^[^:=]*:\([^=]*\)=.*/\1/p' "$work/recorded" | sort -u |
    grep -vx "$native" | tr '\n' ',')
echo "rebuild.sh: $name, as recorded on Debian $suite for $native:" \
    "$(wc -l <"$work/recorded") packages"

make_root "$suite" "$native${architectures:+,${architectures%,}}"

# The recorded versions where the archive has them, the archive's own
# where it has not: one look at every version that the archive has of the
# recorded packages shows which, as NAME:ARCH=VERSION, and a package of
# the build's own architecture or of none is recorded without its ARCH.
sed 's/=.*//' "$work/recorded" >"$work/names"
# It fails, saying only that, where the archive has none of them at all.
# shellcheck disable=SC2046
in_root apt-cache show --all-versions $(cat "$work/names") >"$work/archive" 2>"$work/apt-cache.log" ||
    [ "$(cat "$work/apt-cache.log")" = "E: No packages found" ] || {
	cat "$work/apt-cache.log" >&2
	echo "rebuild.sh: the root's apt-cache cannot show the recorded packages" >&2
	exit 1
}
sed -n -e 's/^Package: //p' -e 's/^Architecture: //p' -e 's/^Version: //p' "$work/archive" |
    paste - - - | while read -r package version architecture; do
	case $architecture in
	"$native" | all) echo "$package=$version" ;;
	*) echo "$package:$architecture=$version" ;;
	esac
done | sort -u >"$work/available"
sort -u "$work/recorded" | comm -23 - "$work/available" >"$work/missing"
sort -u "$work/recorded" | comm -12 - "$work/available" >"$work/install"
sed 's/=.*//' "$work/missing" >>"$work/install"
if [ -s "$work/missing" ]; then
	echo "rebuild.sh: the archive no longer has these recorded versions; the" \
	    "rebuild takes the archive's own instead:"
	sed 's/^/  /' "$work/missing"
fi
# shellcheck disable=SC2046
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    --allow-downgrades $(cat "$work/install") >"$work/apt.log" 2>&1 || {
	cat "$work/apt.log" >&2
	echo "rebuild.sh: the recorded packages could not be installed" >&2
	exit 1
}

mkdir "$root/rebuild"
tar -xzf "$tarball" -C "$root/rebuild"
echo "rebuild.sh: making the release in the root, with no network"
# shellcheck disable=SC2016
in_root --no-net sh -c 'cd "/rebuild/$1" && tools/release.sh /rebuild/release' sh "$tree" \
    >"$work/release.log" 2>&1 || {
	cat "$work/release.log" >&2
	echo "rebuild.sh: the release command failed in the root" >&2
	exit 1
}

if cmp -s "$sums" "$root/rebuild/release/SHA256SUMS"; then
	echo "rebuild.sh: the rebuild is identical to the published release:"
	cat "$sums"
	exit 0
fi
# Which files differ, and how the environment does.
folder=$(dirname "$sums")
differing=
for file in "$root/rebuild/release"/*; do
	published=$folder/${file##*/}
	cmp -s "$file" "$published" 2>/dev/null || differing="$differing ${file##*/}"
done
rebuilt_info=$root/rebuild/release/$name.buildinfo
sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),*$/\1=\2/p' \
    "$rebuilt_info" >"$work/rebuilt"
# Where the archive no longer has some recorded versions, the rebuild's
# record cannot be the published one, nor SHA256SUMS its line; what
# matters then is that every other file is the same bytes.
grep -v " $name.buildinfo\$" "$sums" >"$work/published-sums"
grep -v " $name.buildinfo\$" "$root/rebuild/release/SHA256SUMS" >"$work/rebuilt-sums"
others=
for file in $differing; do
	case $file in
	SHA256SUMS | "$name.buildinfo") ;;
	*) others="$others $file" ;;
	esac
done
if [ -s "$work/missing" ] && [ -z "$others" ] &&
    cmp -s "$work/published-sums" "$work/rebuilt-sums"; then
	echo "rebuild.sh: the source tarball and every package are identical to the" \
	    "published ones; only the record differs, in the packages whose recorded" \
	    "versions the archive no longer has (< recorded, > rebuilt):"
	diff "$work/recorded" "$work/rebuilt" || true
	exit 0
fi
echo "rebuild.sh: the rebuild differs from the published release:$differing" >&2
diff "$sums" "$root/rebuild/release/SHA256SUMS" >&2 || true
echo "rebuild.sh: packages whose versions differ from the record (< recorded, > rebuilt):" >&2
diff "$work/recorded" "$work/rebuilt" >&2 || true
for file in $differing; do
	if [ -f "$folder/$file" ]; then
		diffoscope --text - "$folder/$file" "$root/rebuild/release/$file" >&2 || true
	else
		echo "rebuild.sh: $file is not in the published release" >&2
	fi
done
exit 1
