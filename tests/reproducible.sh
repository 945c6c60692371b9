#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the work tree twice, in two folders whose paths differ in length,
# one after the other, and checks that each preset's shipped files come out
# byte-identical: the program, and for the .deb the files made beside it.
#
#     tests/reproducible.sh [PRESET...]
#
# The presets default to every shipped build: deb, windows-i686 and the
# linux-ARCH ones.
set -eu

cd "$(dirname "$0")/.."
# shellcheck disable=SC2046
[ "$#" -gt 0 ] || set -- $(tests/presets.sh deb windows-i686 'linux-*')
top=build/reproducible
rm -rf "$top"

for copy in a b-in-a-longer-folder; do
	mkdir -p "$top/$copy"
	git ls-files -co --exclude-standard -z |
	    tar --null -T - -cf - | tar -xf - -C "$top/$copy"
	for preset in "$@"; do
		(cd "$top/$copy" &&
		    cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
		    cmake --build --preset "$preset" -j >/dev/null)
	done
done

status=0
for preset in "$@"; do
	compared=0
	for file in sequence-listing sequence-listing.exe debian/changelog.gz \
	    debian/copyright debian/sequence-listing.1.gz; do
		a=$top/a/build/$preset/$file
		b=$top/b-in-a-longer-folder/build/$preset/$file
		[ -f "$a" ] || continue
		compared=$((compared + 1))
		if cmp "$a" "$b"; then
			sha256sum "$a"
		else
			status=1
		fi
	done
	if [ "$compared" -eq 0 ]; then
		echo "reproducible.sh: $preset built no program" >&2
		status=1
	fi
done
[ "$status" -eq 0 ] || echo "reproducible.sh: the two builds differ" >&2
exit "$status"
