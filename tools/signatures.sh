#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Signs a release, or checks it.
#
#     tools/signatures.sh sign KEY FOLDER
#     tools/signatures.sh can-sign KEY
#     tools/signatures.sh verify [--partial] PUBLIC-KEY FOLDER
#     tools/signatures.sh checksums [--partial] FOLDER
#
# sign writes OpenPGP detached, armoured signatures by KEY, of the
# GNUPGHOME keyring, beside what they sign: sequence-listing-VERSION.tar.gz.asc
# and SHA256SUMS.asc.  verify checks with gpgv, which trusts no key but
# PUBLIC-KEY (armoured or binary), and says exactly what it checked:
#
#   - every line of SHA256SUMS is one that sha256sum -c --strict reads
#     (CRLF ends too) and names a plain file of the folder: a name with a
#     slash, ".", "..", an absolute path or "-" is refused, a line each, so
#     that nothing outside the folder is read;
#   - the key file holds a key: one that is empty or holds none is named as
#     such;
#   - both signatures are good signatures by that key;
#   - every file that SHA256SUMS names is there, a regular file of the
#     folder (a link, even to a true copy, a folder or a fifo is refused),
#     with its checksum.
#
# What else the folder holds is named, on standard output, and neither read
# nor judged: the key and the binary keyring that README.md's check leaves
# beside the release, the key given to verify among them, and whatever a
# user keeps there.  sha256sum -c --ignore-missing passes such a folder
# without a word; this says which files SHA256SUMS does not vouch for.
#
# can-sign checks, before a release is built, that sign will work: that
# GNUPGHOME (or ~/.gnupg) can be written, as gpg writes its lock and
# trust database there, and that KEY signs, by a signature of nothing.
#
# With --partial, as for a partial download, files that are absent are
# named rather than refused, the tarball's signature is checked where the
# tarball is there, and SHA256SUMS is said to be signed when its
# signature verifies; a link, a folder or a fifo named like a file that it
# names still fails.  checksums checks what verify checks but the
# signatures, and says which of them are there unchecked.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/signatures.sh sign KEY FOLDER | can-sign KEY" \
	    "| verify [--partial] PUBLIC-KEY FOLDER | checksums [--partial] FOLDER" >&2
	exit 2
}
[ "$#" -ge 1 ] || usage
command=$1
shift
if [ "$command" = can-sign ]; then
	[ "$#" -eq 1 ] || usage
	judge_gnupghome
	if ! said=$(printf '' | gpg --batch --local-user "$1" --detach-sign --output - 2>&1 >/dev/null); then
		echo "$said" >&2
		echo "signatures.sh: $1 cannot sign here, as gpg says above" >&2
		exit 1
	fi
	echo "signatures.sh: $1 signs"
	exit 0
fi
partial=
case $command in
sign) ;;
verify | checksums)
	if [ "${1-}" = --partial ]; then
		partial=yes
		shift
	fi
	;;
*) usage ;;
esac
[ "${1-}" != -- ] || shift
key=
if [ "$command" = checksums ]; then
	[ "$#" -eq 1 ] || usage
else
	[ "$#" -eq 2 ] || usage
	key=$1
	shift
fi
folder=$1
# A name that begins with a dash is no option to the commands that take
# it, and "-" is no "cd -".
case $folder in /*) ;; *) folder=./$folder ;; esac
if [ "$command" = verify ]; then
	case $key in /*) ;; *) key=./$key ;; esac
fi
sums=$folder/SHA256SUMS

# plain PATH: PATH is a regular file, not a link to one.
plain()
{
	[ -f "$1" ] && [ ! -L "$1" ]
}

if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
	echo "signatures.sh: $folder does not exist" >&2
	exit 1
fi
if [ ! -d "$folder" ]; then
	echo "signatures.sh: $folder is not a folder" >&2
	exit 1
fi
if ! plain "$sums"; then
	if [ -e "$sums" ] || [ -L "$sums" ]; then
		echo "signatures.sh: $sums is not a regular file" >&2
	else
		echo "signatures.sh: $folder holds no SHA256SUMS" >&2
	fi
	exit 1
fi

# Every line is one that sha256sum -c --strict reads as a checksum and a
# file of the folder, as read_checksums (tools/lib.sh) judges it.
if ! read_checksums "$sums"; then
	echo "signatures.sh: SHA256SUMS is not a list of files of its folder; nothing in it is checked" >&2
	exit 1
fi
names=("${checksum_names[@]}")
lines=("${checksum_lines[@]}")
declare -A listed=()
for file in "${names[@]}"; do
	listed[$file]=yes
done
name=$(release_name "$sums")
tarball=$name.tar.gz
if [ -z "${listed[$tarball]-}" ]; then
	echo "signatures.sh: SHA256SUMS names no source tarball $tarball" >&2
	exit 1
fi

if [ "$command" = sign ]; then
	for file in "$tarball" SHA256SUMS; do
		gpg --batch --yes --armor --local-user "$key" --detach-sign \
		    --output "$folder/$file.asc" "$folder/$file"
		echo "signatures.sh: signed $file with $key: $file.asc"
	done
	exit 0
fi

temp_dir
work=$temp

# gpgv reads a binary keyring.  An armoured key becomes one as gpg
# --dearmor makes it, without needing gpg, which the rebuild does not
# install: its base64 lines alone, without the armour's first and last
# lines, its headers (which hold a colon), blank lines, its checksum (which
# begins with "=") and carriage returns.  A binary key's first byte, a
# packet's tag, has its high bit set.
if [ "$command" = verify ]; then
	if ! command -v gpgv >/dev/null; then
		echo "signatures.sh: gpgv, which checks the signatures, is not installed" >&2
		exit 1
	fi
	if [ ! -e "$key" ]; then
		echo "signatures.sh: the key $key does not exist" >&2
		exit 1
	elif [ ! -f "$key" ]; then
		echo "signatures.sh: the key $key is not a file" >&2
		exit 1
	elif [ ! -s "$key" ]; then
		echo "signatures.sh: the key $key is empty" >&2
		exit 1
	fi
	begin='-----BEGIN PGP PUBLIC KEY BLOCK-----'
	if grep -qax -e "$begin" -e "$begin"$'\r' -- "$key"; then
		if ! sed -e 's/\r$//' -e '/^$/d' -e '/:/d' -e '/^[=-]/d' "$key" |
		    base64 -d >"$work/keyring.gpg" 2>"$work/base64.log"; then
			cat "$work/base64.log" >&2
			echo "signatures.sh: the key $key is armoured, but the lines of it other than" \
			    "the armour's are not base64" >&2
			exit 1
		fi
		if [ ! -s "$work/keyring.gpg" ]; then
			echo "signatures.sh: the key $key holds nothing between its armour's lines" >&2
			exit 1
		fi
	elif [ "$(od -An -tu1 -N1 -- "$key")" -ge 128 ]; then
		cp -- "$key" "$work/keyring.gpg"
	else
		echo "signatures.sh: the key $key is neither armoured (it has no line $begin)" \
		    "nor a binary OpenPGP key" >&2
		exit 1
	fi
fi

# check_signature FILE: FILE.asc is a good signature of FILE by that key.
check_signature()
{
	if [ ! -e "$folder/$1.asc" ] && [ ! -L "$folder/$1.asc" ]; then
		echo "signatures.sh: $1.asc is missing: $1 is not signed" >&2
		exit 1
	fi
	if ! plain "$folder/$1.asc"; then
		echo "signatures.sh: $1.asc is not a regular file of the folder" >&2
		exit 1
	fi
	if ! gpgv --keyring "$work/keyring.gpg" "$folder/$1.asc" "$folder/$1" >"$work/gpgv.log" 2>&1; then
		cat "$work/gpgv.log" >&2
		echo "signatures.sh: $1.asc is not a good signature of $1 by that key" >&2
		exit 1
	fi
	echo "signatures.sh: $1: a good signature by that key"
}

# Each file that SHA256SUMS names is a regular file of the folder, or
# absent: a link is not followed, and a folder or another kind of file is
# refused, as sha256sum -c --ignore-missing refuses a folder.
failed=
present=()
absent=()
for index in "${!names[@]}"; do
	file=${names[index]}
	path=$folder/$file
	if plain "$path"; then
		present+=("${lines[index]}")
	elif [ -L "$path" ]; then
		echo "signatures.sh: $file is a symbolic link, which is not followed:" \
		    "only the folder's own files are read" >&2
		failed=yes
	elif [ -e "$path" ]; then
		echo "signatures.sh: $file is a $(LC_ALL=C stat -c %F -- "$path"), not a regular file" >&2
		failed=yes
	else
		absent+=("$file")
	fi
done

# What the folder holds besides the release, which is named but not read:
# a fifo among it is not opened, nor a link followed.  The key given may be
# one of them, as where the README's check has left it in the folder.
others=()
for entry in "$folder"/* "$folder"/.*; do
	entry=${entry##*/}
	case $entry in . | .. | SHA256SUMS | SHA256SUMS.asc | "$tarball.asc") continue ;; esac
	[ -e "$folder/$entry" ] || [ -L "$folder/$entry" ] || continue
	[ -z "${listed[$entry]-}" ] || continue
	# A name that holds a space or a line end is quoted, so that each note
	# is one line and names one file.
	shown=$(printf '%q' "$entry")
	if [ "$command" = verify ] && [ "$folder/$entry" -ef "$key" ]; then
		shown="$shown, the key given,"
	fi
	others+=("$shown")
done

if [ "$command" = verify ]; then
	check_signature SHA256SUMS
	if plain "$folder/$tarball"; then
		check_signature "$tarball"
	elif [ -z "$partial" ]; then
		echo "signatures.sh: $tarball.asc is not checked, since $tarball is not here" >&2
	fi
else
	signatures=()
	for file in SHA256SUMS.asc "$tarball.asc"; do
		if [ -e "$folder/$file" ] || [ -L "$folder/$file" ]; then
			signatures+=("$file")
		fi
	done
	if [ "${#signatures[@]}" -gt 0 ]; then
		echo "signatures.sh: not checked, with no key given: ${signatures[*]}"
	fi
fi
if [ "${#absent[@]}" -gt 0 ]; then
	echo "signatures.sh: files that SHA256SUMS names and the folder lacks: ${absent[*]}" >&2
	[ -n "$partial" ] || failed=yes
fi
for file in "${others[@]}"; do
	echo "signatures.sh: $file is not checked, as SHA256SUMS does not name it"
done
# sha256sum reads the lines of the files that are here, as read above, from
# its standard input.
if [ "${#present[@]}" -eq 0 ]; then
	echo "signatures.sh: none of the files that SHA256SUMS names is here" >&2
	failed=yes
elif ! printf '%s\n' "${present[@]}" | (cd "$folder" && sha256sum -c --strict --quiet); then
	echo "signatures.sh: files whose checksum is not the one that SHA256SUMS gives" >&2
	failed=yes
fi
if [ -n "$failed" ]; then
	echo "signatures.sh: the release in $folder does not check" >&2
	exit 1
fi
case $command,$partial in
verify,yes)
	echo "signatures.sh: SHA256SUMS is signed by that key, and the files of it that" \
	    "are here hold their checksums"
	;;
verify,)
	echo "signatures.sh: SHA256SUMS is signed by that key, and every file that it" \
	    "names is here and holds its checksum"
	;;
checksums,yes)
	echo "signatures.sh: the files of SHA256SUMS that are here hold their checksums;" \
	    "no signature is checked"
	;;
checksums,)
	echo "signatures.sh: every file that SHA256SUMS names is here and holds its" \
	    "checksum; no signature is checked"
	;;
esac
