#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks that the release is the same bytes whoever makes it, and that the
# source tarball stands alone:
#
# 1. tools/release.sh makes the release from this checkout, signed, whose
#    signatures and SHA256SUMS must hold and whose .deb lintian must
#    accept; the key is the one that --sign names (from the caller's GnuPG
#    keyring), whose public key --key gives, or else a throwaway key made
#    for the check in a keyring of its own, which goes with it;
# 2. distcheck: its source tarball, unpacked in an empty folder with no git
#    and, as root, no network, passes the dev workflow and, with stray
#    files added to its tree, makes a release byte-identical to the first;
# 3. the same tarball, unpacked again, makes the release once more under
#    every variation that a builder's machine brings: another build path,
#    a time 400 days on (faketime), umask 077 rather than 022, another user
#    (sequence-listing-test, which it adds for the while if it is not
#    there), another locale and time zone, one CPU rather than all, and
#    folders that list their entries in a random order (disorderfs), into a
#    folder holding a damaged earlier release; again byte-identical.
#
# Where two releases differ, diffoscope shows how.  It must be run as root.
#
#     tools/check-release.sh [--sign KEY --key PUBLIC-KEY]
set -eu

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
if [ -n "$sign" ] && [ -z "$key" ] || [ -z "$sign" ] && [ -n "$key" ]; then
	echo "check-release.sh: --sign and --key go together" >&2
	exit 2
fi
case $key in
'' | /*) ;;
*) key=$PWD/$key ;;
esac

cd "$(dirname "$0")/.."
# shellcheck source=tools/user.sh
. tools/user.sh
if [ "$(id -u)" -ne 0 ]; then
	echo "check-release.sh: run it as root, to vary the user and to mount" \
	    "disorderfs" >&2
	exit 1
fi
tools/need.sh --tests release-check dev

top=$(mktemp -d /tmp/check-release.XXXXXX)
chmod 755 "$top"
cleanup()
{
	status=$?
	# Nothing may be mounted below the folder that rm -rf walks.
	if mountpoint -q "$top/varied" 2>/dev/null; then
		umount "$top/varied" || true
	fi
	if mountpoint -q "$top/varied" 2>/dev/null; then
		echo "check-release.sh: $top/varied is still mounted, so $top stays" >&2
	else
		rm -rf "$top"
	fi
	remove_user check-release.sh
	if [ -n "${gnupg-}" ]; then
		gpgconf --homedir "$gnupg" --kill all || true
		rm -rf "$gnupg"
	fi
	exit "$status"
}
trap cleanup EXIT
add_user check-release.sh

# same A B: whether two release folders hold the same files, byte for byte,
# but for the signatures, which only the first has, and the mark, which
# lists them; where they do not, what diffoscope makes of each difference.
same()
{
	if diff -r -x '*.asc' -x .sequence-listing-release "$1" "$2" >/dev/null; then
		echo "check-release.sh: $1 and $2 are the same:"
		cat "$1/SHA256SUMS"
		return 0
	fi
	echo "check-release.sh: $1 and $2 differ" >&2
	diff -r -x '*.asc' -x .sequence-listing-release "$1" "$2" >&2 || true
	for file in "$1"/*; do
		case $file in *.asc) continue ;; esac
		cmp -s "$file" "$2/${file##*/}" ||
		    diffoscope --text - "$file" "$2/${file##*/}" >&2 || true
	done
	return 1
}

# A throwaway key, where none is given, in a keyring of the check's own,
# in a short folder: gpg-agent's socket lies in it.
if [ -z "$sign" ]; then
	gnupg=$(mktemp -d /tmp/check-release-gpg.XXXXXX)
	GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-gen-key \
	    "sequence-listing release check <release-check@example.invalid>" ed25519 sign 1d
	sign=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys release-check |
	    sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
	key=$top/release-check-key.asc
	GNUPGHOME=$gnupg gpg --batch --armor --export "$sign" >"$key"
	GNUPGHOME=$gnupg
	export GNUPGHOME
fi

echo "check-release.sh: the release from the checkout, signed by $sign"
tools/release.sh --sign "$sign" "$top/checkout"
tools/signatures.sh verify "$key" "$top/checkout"
# The source tarball is the one whose name the version alone follows.
name=$(sed -n 's/^[0-9a-f]*  \(sequence-listing-[0-9.]*\)\.tar\.gz$/\1/p' \
    "$top/checkout/SHA256SUMS")
tarball=$top/checkout/$name.tar.gz
# The checksums hold, and the .deb, written again, is still one that
# Debian's policy accepts.
(cd "$top/checkout" && sha256sum -c --quiet SHA256SUMS)
lintian --fail-on error,warning "$top/checkout"/*.deb

# The tarball alone, with no network where root can take it away, and
# with files in its tree that the tarball does not hold, such as a stray
# note and a folder that a mistyped DESTDIR=... leaves: they must not
# reach the release.
mkdir "$top/plain"
tar -xzf "$tarball" -C "$top/plain"
plain=$top/plain/$name
echo "a stray note" >"$plain/stray.txt"
mkdir -p "$plain/.../usr/bin"
echo "not the program" >"$plain/.../usr/bin/sequence-listing"
echo "check-release.sh: distcheck in $plain, with no network"
# shellcheck disable=SC2016
unshare --net sh -ec 'cd "$1" && cmake --workflow --preset dev &&
    tools/release.sh "$2"' sh "$plain" "$top/from-tarball"
same "$top/checkout" "$top/from-tarball"

# The same tarball once more, everything varied; disorderfs shows the
# builder a tree whose folders list their entries in a random order.
mkdir "$top/unpacked-in-a-longer-folder" "$top/varied" "$top/home"
tar -xzf "$tarball" -C "$top/unpacked-in-a-longer-folder"
chown -R "$user" "$top/unpacked-in-a-longer-folder" "$top/home"
disorderfs --shuffle-dirents=yes --multi-user=yes \
    "$top/unpacked-in-a-longer-folder" "$top/varied" >/dev/null
varied=$top/varied/$name
# It goes into a folder that holds an earlier release, one of whose files
# has been damaged since, which the release must replace.
install -d -o "$user" "$top/varied-release"
cp -a "$top/checkout" "$top/varied-release/release"
printf 'damage' >>"$top/varied-release/release/SHA256SUMS"
chown -R "$user" "$top/varied-release/release"
echo "check-release.sh: the release again, varied, in $varied"
# shellcheck disable=SC2016
runuser -u "$user" -- env -i PATH="$PATH" HOME="$top/home" \
    LC_ALL=et_EE.UTF-8 LANGUAGE=et_EE:fr TZ=Pacific/Kiritimati CMAKE_BUILD_PARALLEL_LEVEL=1 \
    taskset -c 0 faketime -f +400d \
    sh -ec 'umask 077 && cd "$1" && tools/release.sh "$2/release"' \
    sh "$varied" "$top/varied-release"
same "$top/checkout" "$top/varied-release/release"
echo "check-release.sh: passed"
