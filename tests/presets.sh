#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Lists the configure presets whose names match the shell patterns given,
# one a line, in the order of CMakePresets.json and the files it includes.
# The presets are the one list of targets: the scripts take theirs from it.
#
#     tests/presets.sh PATTERN...
set -eu

cd "$(dirname "$0")/.."
cmake --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p' |
    while read -r name; do
	for pattern in "$@"; do
		# shellcheck disable=SC2254
		case $name in
		$pattern)
			echo "$name"
			break
			;;
		esac
	done
done
