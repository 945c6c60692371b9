#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks that the release is the same bytes whoever makes it, and that the
# source tarball stands alone: the release from the checkout, signed and
# verified; distcheck from its tarball; a folder that holds a release
# refused and left as it was; and the release again under a builder's
# variations, each checked to be in effect.  doc/releasing.md has the
# details.  It must be run as root.
#
#     tools/check-release.sh [--sign KEY --key PUBLIC-KEY]
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/check-release.sh [--sign KEY --key PUBLIC-KEY]" >&2
	exit 2
}
sign=
key=
while [ "$#" -gt 0 ]; do
	[ "$#" -ge 2 ] || usage
	case $1 in
	--sign) sign=$2 ;;
	--key) key=$2 ;;
	*) usage ;;
	esac
	shift 2
done
if { [ -n "$sign" ] && [ -z "$key" ]; } || { [ -z "$sign" ] && [ -n "$key" ]; }; then
	echo "check-release.sh: --sign and --key go together" >&2
	exit 2
fi
case $key in
'' | /*) ;;
*) key=$PWD/$key ;;
esac

cd "$(dirname "$0")/.." || exit
if [ "$(id -u)" -ne 0 ]; then
	echo "check-release.sh: run it as root, to vary the user and to mount" \
	    "disorderfs" >&2
	exit 1
fi
tools/need.sh --tests release-check dev

# A short folder that the test user may enter: gpg-agent's socket lies in
# it, whose path may be no longer than 107 bytes.
temp_dir /tmp
top=$temp
chmod 755 "$top"
# What the tools leave in TMPDIR, as lintian does a file of its own each
# run, and what a step cut short by a signal leaves there, goes with the
# folder; the varied builder gets one of its own, since it may not write in
# this one.
mkdir "$top/tmp" "$top/varied-tmp"
export TMPDIR=$top/tmp
add_test_user

# same A B: whether two release folders hold the same files, byte for byte,
# but for the signatures, which only the first has; where they do not,
# what diffoscope makes of each difference.
same()
{
	if diff -r -x '*.asc' "$1" "$2" >/dev/null; then
		echo "check-release.sh: $1 and $2 are the same:"
		cat "$1/SHA256SUMS"
		return 0
	fi
	echo "check-release.sh: $1 and $2 differ" >&2
	diff -r -x '*.asc' "$1" "$2" >&2 || :
	for file in "$1"/*; do
		case $file in *.asc) continue ;; esac
		cmp -s "$file" "$2/${file##*/}" ||
		    diffoscope --text - "$file" "$2/${file##*/}" >&2 || :
	done
	return 1
}

# A throwaway key, where none is given, in a keyring of the check's own,
# whose agent goes with it.
if [ -z "$sign" ]; then
	mkdir -m 700 "$top/gnupg"
	export GNUPGHOME=$top/gnupg
	on_exit gpgconf --homedir "$GNUPGHOME" --kill all
	gpg --batch --quiet --passphrase '' --quick-gen-key \
	    "sequence-listing release check <release-check@example.invalid>" ed25519 sign 1d
	sign=$(gpg --batch --with-colons --list-keys release-check |
	    sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
	key=$top/release-check-key.asc
	gpg --batch --armor --export "$sign" >"$key"
fi

echo "check-release.sh: the release from the checkout, signed by $sign"
tools/release.sh --sign "$sign" "$top/checkout"
tools/signatures.sh verify "$key" "$top/checkout"
name=$(release_name "$top/checkout/SHA256SUMS")
tarball=$top/checkout/$name.tar.gz
# The .deb, written again, is still one that Debian's policy accepts.
lintian --fail-on error,warning "$top/checkout"/*.deb

# A folder that holds a release, damaged since, is refused and left as it
# was: the release goes only into a new or empty folder.
cp -a "$top/checkout" "$top/earlier"
printf 'damage' >>"$top/earlier/SHA256SUMS"
(cd "$top/earlier" && find . -printf '%p %s %m\n' && cat -- *) >"$top/earlier.before" 2>&1
if tools/release.sh "$top/earlier" >"$top/refused.log" 2>&1; then
	echo "check-release.sh: the release replaced a folder that held one" >&2
	exit 1
fi
(cd "$top/earlier" && find . -printf '%p %s %m\n' && cat -- *) >"$top/earlier.after" 2>&1
if ! grep -q "refusing to write the release into $top/earlier" "$top/refused.log" ||
    ! cmp -s "$top/earlier.before" "$top/earlier.after"; then
	cat "$top/refused.log" >&2
	echo "check-release.sh: the folder that held a release was not refused as it" \
	    "stood, or it changed" >&2
	exit 1
fi
echo "check-release.sh: a folder holding a release is refused and left as it was"

# The tarball alone, with no network, and with files in its tree that the
# tarball does not hold, such as a stray note and a folder that a
# mistyped DESTDIR=... leaves: they must not reach the release.
mkdir "$top/plain"
tar -xzf "$tarball" -C "$top/plain"
plain=$top/plain/$name
echo "a stray note" >"$plain/stray.txt"
mkdir -p "$plain/.../usr/bin"
echo "not the program" >"$plain/.../usr/bin/sequence-listing"
echo "check-release.sh: distcheck in $plain, with no network"
# shellcheck disable=SC2016
unshare --net bash -ec 'cd "$1" && cmake --workflow --preset dev &&
    tools/release.sh "$2"' sh "$plain" "$top/from-tarball"
same "$top/checkout" "$top/from-tarball"
# A file that the tarball's MANIFEST lists and its tree lacks stops the
# release, which names it, before anything is built.
mkdir "$top/lacking"
tar -xzf "$tarball" -C "$top/lacking"
rm "$top/lacking/$name/doc/benchmark.md"
if "$top/lacking/$name/tools/release.sh" "$top/lacking-release" >"$top/lacking.log" 2>&1 ||
    ! grep -q "MANIFEST lists files that the tree lacks: doc/benchmark.md" "$top/lacking.log" ||
    [ -e "$top/lacking-release" ]; then
	cat "$top/lacking.log" >&2
	echo "check-release.sh: a tree that lacks a file of its MANIFEST was not refused" >&2
	exit 1
fi
echo "check-release.sh: a tree that lacks a file of its MANIFEST is refused, naming it"

# The docs name exactly the packages that the release holds.
python3 "$plain/tests/docs_test.py" --source "$plain" --cmake cmake \
    --program "$plain/build/dev/sequence-listing" --release "$top/checkout"
echo "check-release.sh: the docs name the release's packages as it holds them"

# The same tarball once more, everything varied; disorderfs shows the
# builder a tree whose folders list their entries in a random order.
mkdir "$top/unpacked-in-a-longer-folder" "$top/varied" "$top/home" "$top/out"
tar -xzf "$tarball" -C "$top/unpacked-in-a-longer-folder"
chown -R "$test_user" "$top/unpacked-in-a-longer-folder" "$top/home" "$top/out" "$top/varied-tmp"
# Nothing may be mounted below the folder that rm -rf then walks.
# shellcheck disable=SC2317
unmount_varied()
{
	! mountpoint -q "$top/varied" || umount "$top/varied"
}
on_exit unmount_varied
disorderfs --shuffle-dirents=yes --multi-user=yes \
    "$top/unpacked-in-a-longer-folder" "$top/varied" >/dev/null
varied=$top/varied/$name
locale=et_EE.UTF-8
later=$(($(date +%s) + 399 * 86400))
# varied COMMAND...: runs it as the builder of the varied release does.
# shellcheck disable=SC2016
varied()
{
	runuser -u "$test_user" -- env -i PATH="$PATH" HOME="$top/home" TMPDIR="$top/varied-tmp" \
	    LC_ALL="$locale" LANGUAGE=et_EE:fr TZ=Pacific/Kiritimati CMAKE_BUILD_PARALLEL_LEVEL=1 \
	    taskset -c 0 faketime -f +400d bash -ec 'umask 077 && cd "$0" && exec "$@"' "$varied" "$@"
}
# Each variation must be in effect, or the check would claim more than it
# made: the user, the umask, the locale, the time zone, the time, one CPU,
# the shuffled folder.
# shellcheck disable=SC2016
seen=$(varied bash -c 'echo "$(id -un) $(umask) $(locale charmap) $(date +%z) $(date +%s) $(nproc)"
    locale 2>&1 >/dev/null' 2>&1)
read -r seen_user seen_umask seen_charmap seen_zone seen_time seen_cpus rest <<<"$seen"
problems=
[ "$seen_user" = "$test_user" ] || problems="$problems user=$seen_user"
[ "$seen_umask" = 0077 ] || problems="$problems umask=$seen_umask"
[ "$seen_charmap" = UTF-8 ] || problems="$problems charmap=$seen_charmap"
[ "$seen_zone" = +1400 ] || problems="$problems zone=$seen_zone"
[ "${seen_time:-0}" -ge "$later" ] || problems="$problems time=$seen_time"
[ "$seen_cpus" = 1 ] || problems="$problems cpus=$seen_cpus"
[ "$(echo "$seen" | wc -l)" -eq 1 ] || problems="$problems locale: $(echo "$seen" | tail -n +2)"
mountpoint -q "$top/varied" || problems="$problems disorderfs is not mounted"
locale -a | grep -qix 'et_EE.utf8' || problems="$problems the locale $locale is not installed"
if [ -n "$problems" ]; then
	echo "check-release.sh: a variation is not in effect:$problems" >&2
	exit 1
fi
echo "check-release.sh: in effect: the user $seen_user, umask $seen_umask, $locale," \
    "zone $seen_zone, a time 400 days on, $seen_cpus CPU, shuffled folders"
echo "check-release.sh: the release again, varied, in $varied"
varied tools/release.sh "$top/out/release"
same "$top/checkout" "$top/out/release"
echo "check-release.sh: passed: the signed release verifies and lintian accepts its" \
    ".deb; a folder holding a release is refused untouched; the release from its" \
    "tarball alone, and from it under every variation above, is byte-identical"
