#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs the workflows of the presets named (dev, windows-i686 and deb-check
# by default)
# as a user other than root, in a copy of the work tree that the user owns,
# with a TMPDIR longer than a socket's path may be and a HOME of its own,
# and checks that the tests leave nothing in that HOME.  It must be run as
# root, which it needs to make the user, sequence-listing-test.
#
#     tests/as-user.sh [PRESET...]
set -eu

cd "$(dirname "$0")/.."
[ "$#" -gt 0 ] || set -- dev windows-i686 deb-check
user=sequence-listing-test
if [ "$(id -u)" -ne 0 ]; then
	echo "as-user.sh: run it as root, to make the user $user" >&2
	exit 1
fi
id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /bin/sh "$user"

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
tmp=$top/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$top/tree" "$top/home" "$tmp"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$top/tree"
chown -R "$user" "$top"
chmod 755 "$top"

for preset in "$@"; do
	echo "as-user.sh: $preset as $user"
	# shellcheck disable=SC2016
	runuser -u "$user" -- env -i PATH="$PATH" HOME="$top/home" TMPDIR="$tmp" \
	    sh -c 'cd "$1" && cmake --workflow --preset "$2"' sh "$top/tree" "$preset"
done

left=$(find "$top/home" -mindepth 1)
if [ -n "$left" ]; then
	echo "as-user.sh: the tests left files in HOME:" >&2
	echo "$left" >&2
	exit 1
fi
echo "as-user.sh: passed, and HOME is empty"
