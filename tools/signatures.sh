#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Signs a release, or checks it: doc/releasing.md says what each checks.
#
#     tools/signatures.sh sign KEY FOLDER
#     tools/signatures.sh verify [--partial] PUBLIC-KEY FOLDER
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/signatures.sh sign KEY FOLDER | verify [--partial] PUBLIC-KEY FOLDER" >&2
	exit 2
}
[ "$#" -ge 1 ] || usage
command=$1
shift
partial=
if [ "$command" = verify ] && [ "${1-}" = --partial ]; then
	partial=yes
	shift
fi
[ "$#" -eq 2 ] || usage
key=$1
folder=$2
sums=$folder/SHA256SUMS
[ -f "$sums" ] || {
	echo "signatures.sh: $folder holds no SHA256SUMS" >&2
	exit 1
}

# Every line is a checksum and a plain name of a file in the folder: no
# slash, so nothing outside it, and no escaped name.
bad=$(grep -v -E '^[0-9a-f]{64} [ *][^/]+$' "$sums" | grep -v -E '^[0-9a-f]{64} [ *]\.\.?$' || :)
bad=$bad$(grep -E '^[0-9a-f]{64} [ *]\.\.?$' "$sums" || :)
if [ -n "$bad" ]; then
	echo "signatures.sh: SHA256SUMS has lines that name no plain file of its folder:" >&2
	echo "$bad" >&2
	exit 1
fi
name=$(release_name "$sums")
tarball=$name.tar.gz
listed=$(sed 's/^[0-9a-f]* [ *]//' "$sums")
if ! echo "$listed" | grep -qxF -- "$tarball"; then
	echo "signatures.sh: SHA256SUMS names no source tarball $tarball" >&2
	exit 1
fi

case $command in
sign)
	for file in "$tarball" SHA256SUMS; do
		gpg --batch --yes --armor --local-user "$key" --detach-sign \
		    --output "$folder/$file.asc" "$folder/$file"
		echo "signatures.sh: signed $file with $key: $file.asc"
	done
	exit 0
	;;
verify) ;;
*) usage ;;
esac

temp_dir
work=$temp
# gpgv takes a binary keyring; an armoured key is its base64 between the
# armour's header, which ends at the first blank line, and its checksum.
if [ "$(head -c 5 "$key")" = ----- ]; then
	sed -e '1,/^$/d' -e '/^[=-]/d' "$key" | base64 -d >"$work/keyring.gpg"
else
	cp "$key" "$work/keyring.gpg"
fi

# check_signature FILE: FILE.asc is a good signature of FILE by that key.
check_signature()
{
	if [ ! -f "$folder/$1.asc" ]; then
		echo "signatures.sh: $1.asc is missing: $1 is not signed" >&2
		exit 1
	fi
	if ! gpgv --keyring "$work/keyring.gpg" "$folder/$1.asc" "$folder/$1" >"$work/gpgv.log" 2>&1; then
		cat "$work/gpgv.log" >&2
		echo "signatures.sh: $1.asc is not a good signature of $1 by that key" >&2
		exit 1
	fi
	echo "signatures.sh: $1: a good signature by that key"
}

# What the folder holds besides the release: a full check fails on it.
others=$(cd "$folder" && for entry in * .*; do
	case $entry in . | .. | SHA256SUMS | SHA256SUMS.asc | "$tarball.asc") continue ;; esac
	[ -e "$entry" ] || [ -L "$entry" ] || continue
	echo "$listed" | grep -qxF -- "$entry" || echo "$entry"
done)
absent=$(echo "$listed" | while IFS= read -r file; do
	[ -f "$folder/$file" ] || echo "$file"
done)

check_signature SHA256SUMS
if [ -f "$folder/$tarball" ] || [ -z "$partial" ]; then
	check_signature "$tarball"
fi
failed=
if [ -n "$absent" ]; then
	echo "signatures.sh: files that SHA256SUMS names and the folder lacks: $(echo "$absent" | tr '\n' ' ')" >&2
	[ -n "$partial" ] || failed=yes
fi
if [ -n "$others" ]; then
	echo "signatures.sh: files in the folder that SHA256SUMS does not name: $(echo "$others" | tr '\n' ' ')" >&2
	failed=yes
fi
while IFS= read -r line; do
	[ ! -f "$folder/${line:66}" ] || printf '%s\n' "$line"
done <"$sums" >"$work/present"
if ! (cd "$folder" && sha256sum -c --strict --quiet "$work/present"); then
	echo "signatures.sh: files whose checksum is not the one that SHA256SUMS gives" >&2
	failed=yes
fi
if [ -n "$failed" ]; then
	echo "signatures.sh: the release in $folder does not check" >&2
	exit 1
fi
if [ -n "$partial" ]; then
	echo "signatures.sh: SHA256SUMS is signed by that key, and the files of it that" \
	    "are here hold their checksums"
else
	echo "signatures.sh: SHA256SUMS is signed by that key, and every file that it" \
	    "names is here and holds its checksum, with nothing else beside them"
fi
