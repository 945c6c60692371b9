#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test of each workflow preset named, or
# matched by a shell pattern, or of every workflow preset, with cmake
# --workflow; doc/testing.md says which tests each runs.  A pattern that
# matches no preset is an error that names it.  With no name, every
# package preset must have a workflow of its name, or it stops before any
# build.  A Linux target whose architecture this Debian release's archive
# lacks, as the table of targets (cmake/presets/targets.txt) says, as
# Debian 13 lacks mipsel, is left out, named, where a pattern or no name
# chose it, and refused where named.  What the presets and their tests need is installed first, as
# tools/need.sh says before it does so; --install-only stops there.
#
#     tests/check.sh [--install-only] [PRESET-OR-PATTERN...]
#
# Each preset runs whatever became of the one before; it ends with a line
# for each, passed, failed, or interrupted and not run where a signal cut
# it short, and a verdict, N passed, N failed, and fails if any failed.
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

choose_workflows "$@"
if [ "$#" -eq 0 ]; then
	# Every shipped preset, a package preset, is tested by the workflow of
	# its name.
	untested=$(presets package | grep -vxF -f <(presets workflow) || :)
	if [ -n "$untested" ]; then
		echo "check.sh: package presets that no workflow of their name tests:" \
		    "${untested//$'\n'/ }" >&2
		exit 1
	fi
fi
tools/need.sh --tests "${chosen[@]}"
[ -z "$install_only" ] || exit 0

run_each cmake --workflow --preset -- "${chosen[@]}"
