#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Signs a release, or checks its signatures: OpenPGP detached, ASCII-armoured
# signatures beside the source tarball (sequence-listing-VERSION.tar.gz.asc,
# which distributions' tools check) and SHA256SUMS (SHA256SUMS.asc, which
# covers every other file through its checksums).
#
#     tools/signatures.sh sign KEY FOLDER
#     tools/signatures.sh verify PUBLIC-KEY FOLDER
#
# sign uses KEY from the caller's GnuPG keyring (GNUPGHOME as usual).
# verify checks both signatures with gpgv against the public key in the
# file PUBLIC-KEY (armoured or not) and no other, then the checksums; a
# signature that is missing or bad fails it.
set -eu

usage()
{
	echo "usage: tools/signatures.sh sign KEY FOLDER | verify PUBLIC-KEY FOLDER" >&2
	exit 2
}
[ "$#" -eq 3 ] || usage
command=$1
key=$2
folder=$3
[ -f "$folder/SHA256SUMS" ] || {
	echo "signatures.sh: $folder holds no SHA256SUMS" >&2
	exit 1
}
# The source tarball is the one whose name the version alone follows.
tarball=$(sed -n 's/^[0-9a-f]*  \(sequence-listing-[0-9.]*\.tar\.gz\)$/\1/p' "$folder/SHA256SUMS")
[ -n "$tarball" ] || {
	echo "signatures.sh: SHA256SUMS names no source tarball" >&2
	exit 1
}

case $command in
sign)
	for file in "$tarball" SHA256SUMS; do
		gpg --batch --yes --armor --local-user "$key" --detach-sign \
		    --output "$folder/$file.asc" "$folder/$file"
		echo "signatures.sh: signed $file with $key: $file.asc"
	done
	;;
verify)
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	# gpgv takes a keyring, which an armoured key becomes with --dearmor.
	if grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$key"; then
		gpg --batch --quiet --dearmor --output "$work/keyring.gpg" "$key"
	else
		cp "$key" "$work/keyring.gpg"
	fi
	for file in "$tarball" SHA256SUMS; do
		if [ ! -f "$folder/$file.asc" ]; then
			echo "signatures.sh: $file.asc is missing: the release is not signed" >&2
			exit 1
		fi
		if ! gpgv --keyring "$work/keyring.gpg" "$folder/$file.asc" "$folder/$file" \
		    >"$work/gpgv.log" 2>&1; then
			cat "$work/gpgv.log" >&2
			echo "signatures.sh: $file.asc is not a good signature of $file by that key" >&2
			exit 1
		fi
		echo "signatures.sh: $file: a good signature by that key"
	done
	(cd "$folder" && sha256sum -c --quiet SHA256SUMS)
	echo "signatures.sh: the checksums hold, so every file of the release is as signed"
	;;
*) usage ;;
esac
