#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test for each preset named, or matched
# by a shell pattern: by default every preset that has a workflow, which
# is every preset with tests: the Linux debug build (dev), with the
# sanitizers (sanitize) and under valgrind (memcheck), the Debian package
# with its lintian check (deb-check), Windows under Wine (windows-*), the
# shipped Linux programs natively or under qemu-user (linux-*), and the
# WebAssembly module under node (wasi).  What the presets need is
# installed first, as tools/need.sh says before it does so.  Every preset
# runs, whatever became of the one before, and the script ends with a line
# for each and a verdict; its status is non-zero when any preset failed.
#
#     tests/check.sh [--install-only] [PRESET-OR-PATTERN...]
#
# With --install-only it installs what the presets and their tests need,
# and stops.
set -eu

cd "$(dirname "$0")/.."

install_only=
if [ "${1-}" = --install-only ]; then
	install_only=yes
	shift
fi
# The presets are read with Python, which the first call installs where it
# is missing, with what every preset needs.
tools/need.sh check "$@"
if [ "$#" -gt 0 ]; then
	presets=$(tools/presets.py list "$@")
else
	presets=$(tools/presets.py workflows)
	# Every shipped preset is tested, itself or through one that inherits
	# it, as deb-check does deb.
	untested=$(tools/presets.py untested | tr '\n' ' ')
	if [ -n "$untested" ]; then
		echo "check.sh: shipped presets that no workflow tests: $untested" >&2
		exit 1
	fi
fi
# shellcheck disable=SC2086
tools/need.sh --tests $presets
[ -z "$install_only" ] || exit 0

passed=0
failed=0
finished=
# A preset that an interruption kept from running is named as not run.
summary()
{
	echo
	skipped=0
	for preset in $presets; do
		result=$(printf '%s\n' "$finished" | sed -n "s/^$preset //p")
		[ -n "$result" ] || skipped=$((skipped + 1))
		echo "check.sh: $preset ${result:-not run}"
	done
	if [ "$skipped" -eq 0 ]; then
		echo "$passed passed, $failed failed"
	else
		echo "$passed passed, $failed failed, $skipped skipped"
	fi
}
trap 'summary; exit 130' INT TERM
for preset in $presets; do
	echo "check.sh: $preset"
	if cmake --workflow --preset "$preset"; then
		result=passed
		passed=$((passed + 1))
	else
		result=failed
		failed=$((failed + 1))
	fi
	finished="$finished
$preset $result"
done
trap - INT TERM
summary
[ "$failed" -eq 0 ]
