#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the source tarball, sequence-listing-VERSION.tar.gz, into a folder
# that must be new or empty: from a git checkout, the commit HEAD's files,
# with a MANIFEST that lists them; from a tree unpacked from a source
# tarball, the files that its MANIFEST lists, with a packager's changes.
# tools/release.sh ships it and builds every package from it, and the
# Debian build's test and the benchmark take it too.
#
#     tools/tarball.sh [--] FOLDER
#
# In a checkout it refuses to run while tracked files have uncommitted
# changes; in a tree it refuses a MANIFEST that names a path outside the
# tree, a folder, a pipe or device, or a file that the tree lacks, and
# names every other file of the tree, which stays out.  It judges all of
# that before it makes anything.  The tarball is canonical: its entries
# sorted, owned by root and dated by the source, folders and programs
# 0755 and other files 0644, as CPack's archives are
# (cmake/canonical.cmake).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

args=("$@")
ended=
[ "${1-}" != -- ] || { shift; ended=yes; }
if [ "$#" -ne 1 ] || { [ -z "$ended" ] && [[ $1 = -* ]]; }; then
	echo "usage: tools/tarball.sh [--] FOLDER" >&2
	exit 2
fi
if [ -z "$1" ]; then
	echo "tarball.sh: refusing to write the source tarball into '': an empty name names" \
	    "no folder" >&2
	exit 1
fi
out=$(absolute "$1")
check_folder "the source tarball" "$out"
cd "$(dirname "$0")/.." || exit
top=$PWD

# What the tarball is to hold is judged before the sandbox: a checkout's
# committed files, or the files that a tarball's tree lists.  A tarball's
# tree unpacked inside some other checkout is no checkout of its own.
checkout=$(git rev-parse --show-toplevel 2>/dev/null) || checkout=
if [ "$checkout" = "$(pwd -P)" ]; then
	changed=$(git status --porcelain --untracked-files=no)
	if [ -n "$changed" ]; then
		echo "tarball.sh: tracked files have uncommitted changes:" >&2
		echo "$changed" >&2
		echo "tarball.sh: commit or drop them first" >&2
		exit 1
	fi
elif [ -f MANIFEST ]; then
	checkout=
	# The list is data from a download: it names files inside the tree,
	# each of which must be there, and no folder, whose files it would
	# carry unlisted.
	listed=$(grep -v '^#' MANIFEST) || [ "$?" -eq 1 ]
	bad=$(grep -E '^/|(^|/)\.\.(/|$)' <<<"$listed") || [ "$?" -eq 1 ]
	if [ -n "$bad" ]; then
		echo "tarball.sh: MANIFEST names paths outside the tree: $bad" >&2
		exit 1
	fi
	missing=
	listed_folders=
	others=
	while IFS= read -r file; do
		[ -n "$file" ] || continue
		if [ -L "$file" ] || [ -f "$file" ]; then
			continue
		elif [ -d "$file" ]; then
			listed_folders="$listed_folders $file"
		elif [ ! -e "$file" ]; then
			missing="$missing $file"
		else
			others="$others $file"
		fi
	done <<<"$listed"
	if [ -n "$missing" ]; then
		echo "tarball.sh: MANIFEST lists files that the tree lacks:$missing" >&2
		exit 1
	fi
	if [ -n "$listed_folders" ]; then
		echo "tarball.sh: MANIFEST lists folders, not files:$listed_folders; list each file" >&2
		exit 1
	fi
	if [ -n "$others" ]; then
		echo "tarball.sh: MANIFEST lists what is neither a file nor a link:$others" >&2
		exit 1
	fi
else
	echo "tarball.sh: $top is neither a git checkout nor a tree unpacked from" \
	    "a source tarball, which holds a MANIFEST" >&2
	exit 1
fi

sandbox --output "the source tarball" "$out" -- "${args[@]}"
cd "$(dirname "$0")/.." || exit
temp_dir
work=$temp
tree=$work/tree
mkdir "$tree"

# The source's files, into the tree that is packed, and the list of them
# that the tarball carries.  git archive writes the commit's time into
# cmake/source-date-epoch; a tarball's tree has it already.
if [ -n "$checkout" ]; then
	git archive --format=tar HEAD | tar -xf - -C "$tree"
	{
		cat <<-END
		# SPDX-FileCopyrightText: The sequence-listing developers
		#
		# SPDX-License-Identifier: MIT
		#
		# The files of this source tarball, a line each.  tools/release.sh
		# makes a release of these files alone.
		END
		{
			git ls-tree -r --name-only HEAD
			echo MANIFEST
		} | LC_ALL=C sort
	} >"$tree/MANIFEST"
else
	grep -v '^#' MANIFEST >"$work/files" || [ "$?" -eq 1 ]
	tar -cf - --no-recursion --verbatim-files-from -T "$work/files" | tar -xf - -C "$tree"
	# Anything else in the tree stays out of the tarball, and is named, but
	# for the build folder, where the build's own files lie.
	find . -path ./build -prune -o \( -type f -o -type l \) -print |
	    sed 's,^\./,,' | LC_ALL=C sort >"$work/present"
	LC_ALL=C sort "$work/files" >"$work/listed"
	strays=$(LC_ALL=C comm -23 "$work/present" "$work/listed" | tr '\n' ' ')
	[ -z "$strays" ] ||
	    echo "tarball.sh: leaving out what the source tarball does not hold: $strays"
fi

# The version names the tarball and its one folder, and the source's date
# dates its files, as CMake reads both from the tree.
logged "$work/version.log" "configuring the source to read its version" \
    cmake -S "$tree" -B "$work/version" -DBUILD_TESTING=OFF
version=$(fact "$work/version/facts.json" .version)
epoch=$(fact "$work/version/facts.json" .source_date_epoch)
name=sequence-listing-$version
grep -v '^#' "$tree/MANIFEST" >"$work/packed"
mkdir "$work/source"
(cd "$tree" && tar -cf - --no-recursion --verbatim-files-from -T "$work/packed") |
    tar -xf - -C "$work/source" --one-top-level="$name"
canonical_tar "$epoch" "$work/source" "$name" | gzip -9n >"$output/$name.tar.gz"
chmod 644 "$output/$name.tar.gz"
echo "tarball.sh: $out/$name.tar.gz"
