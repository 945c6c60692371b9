#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs the workflows of the presets named (dev, windows-i686 and deb-check
# by default) as a user other than root, in a copy of the work tree that
# the user owns, with a TMPDIR longer than a socket's path may be and a HOME
# of its own, and checks that the tests leave nothing behind: nothing in
# that HOME or TMPDIR, and nothing of the user's in /tmp.  It must be run as
# root, to add the user, sequence-listing-test, which it removes again when
# it has added it.
#
#     tests/as-user.sh [PRESET...]
set -eu

cd "$(dirname "$0")/.."
[ "$#" -gt 0 ] || set -- dev windows-i686 deb-check
# shellcheck source=tools/user.sh
. tools/user.sh
if [ "$(id -u)" -ne 0 ]; then
	echo "as-user.sh: run it as root, to add the user $user" >&2
	exit 1
fi

top=$(mktemp -d)
cleanup()
{
	status=$?
	rm -rf "$top"
	remove_user as-user.sh
	exit "$status"
}
trap cleanup EXIT
add_user as-user.sh

tmp=$top/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$top/tree" "$top/home" "$tmp"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$top/tree"
chown -R "$user" "$top"
chmod 755 "$top"
# What the user owns in /tmp outside the run's own folder.
owned()
{
	find /tmp -xdev -user "$user" 2>/dev/null | grep -v "^$top/" || true
}
before=$(owned)

for preset in "$@"; do
	echo "as-user.sh: $preset as $user"
	# shellcheck disable=SC2016
	runuser -u "$user" -- env -i PATH="$PATH" HOME="$top/home" TMPDIR="$tmp" \
	    sh -c 'cd "$1" && cmake --workflow --preset "$2"' sh "$top/tree" "$preset"
done

left=$(find "$top/home" "$tmp" -mindepth 1)
new=$(owned | while IFS= read -r path; do
	printf '%s\n' "$before" | grep -qxF -- "$path" || printf '%s\n' "$path"
done)
left=$left$new
if [ -n "$left" ]; then
	echo "as-user.sh: the tests left these behind:" >&2
	printf '%s\n' "$left" >&2
	exit 1
fi
echo "as-user.sh: passed, and left nothing in HOME, TMPDIR or /tmp"
