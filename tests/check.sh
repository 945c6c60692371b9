#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test of each workflow preset named, or
# matched by a shell pattern, or of every workflow preset; doc/testing.md
# says what each runs.  What they need is installed first, as
# tools/need.sh says before it does so.
#
#     tests/check.sh [--install-only] [PRESET-OR-PATTERN...]
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
cd "$(dirname "$0")/.." || exit

install_only=
if [ "${1-}" = --install-only ]; then
	install_only=yes
	shift
fi
# CMake, which lists the presets, comes with what every preset needs.
tools/need.sh

# presets KIND: the names of the presets of that kind, as CMake lists them.
presets()
{
	cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p'
}
workflows=$(presets workflow)
chosen=()
if [ "$#" -eq 0 ]; then
	mapfile -t chosen <<<"$workflows"
	# Every shipped preset is tested, itself or through one that inherits
	# it, as deb-check does deb.
	untested=$(tools/presets.py untested | tr '\n' ' ')
	if [ -n "$untested" ]; then
		echo "check.sh: shipped presets that no workflow tests: $untested" >&2
		exit 1
	fi
fi
configures=$(presets configure)
for pattern in "$@"; do
	matched=
	while IFS= read -r preset; do
		# shellcheck disable=SC2053
		if [[ $preset == $pattern ]]; then
			matched=yes
			[[ " ${chosen[*]} " == *" $preset "* ]] || chosen+=("$preset")
		fi
	done <<<"$workflows"
	[ -z "$matched" ] || continue
	if grep -qxF -- "$pattern" <<<"$configures"; then
		echo "check.sh: $pattern is a configure preset with no workflow, so it has" \
		    "no tests of its own to run" >&2
	else
		echo "check.sh: no workflow preset matches '$pattern'" >&2
	fi
	echo "check.sh: the workflow presets are: ${workflows//$'\n'/ }" >&2
	exit 2
done
tools/need.sh --tests "${chosen[@]}"
[ -z "$install_only" ] || exit 0

run_each cmake --workflow --preset -- "${chosen[@]}"
