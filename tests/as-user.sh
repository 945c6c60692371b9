#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs the workflows of the presets named or matched by a shell pattern (by
# default every preset that has a workflow, as tests/check.sh does) as a
# user other than root, in a copy of the work tree that the user owns, with
# a TMPDIR longer than a socket's path may be and a HOME of its own, and
# checks that the tests leave nothing behind: nothing in that HOME or
# TMPDIR, nothing of the user's in /tmp, and nothing added to or changed in
# the copied tree outside build/, as an unpacked source tree must stay as
# it was.  What the presets need is installed first, as tools/need.sh says
# before it does so.  Every preset runs, whatever became of the one before.
# It must be run as root, to add the user, sequence-listing-test, which it
# removes again when it has added it, however it ends.
#
#     tests/as-user.sh [PRESET-OR-PATTERN...]
set -eu

cd "$(dirname "$0")/.."
# shellcheck source=tools/user.sh
. tools/user.sh
if [ "$(id -u)" -ne 0 ]; then
	echo "as-user.sh: run it as root, to add the user $user" >&2
	exit 1
fi
# The presets are read with Python, which this installs where it is
# missing, with the commands that run as the user.
tools/need.sh ci-as-user
if [ "$#" -gt 0 ]; then
	presets=$(tools/presets.py list "$@")
else
	presets=$(tools/presets.py workflows)
fi
# shellcheck disable=SC2086
tools/need.sh --tests $presets

top=
run=
# shellcheck disable=SC2317
cleanup()
{
	status=$?
	if [ -n "$run" ]; then
		# The preset runs in a process group of its own.  What it started
		# that left the group, a wineserver or a tmux server, ends by
		# itself soon after, which userdel waits for.
		kill -s TERM -- "-$run" || :
		wait "$run" || :
		waited=0
		while [ -n "$(find /proc -mindepth 1 -maxdepth 1 -user "$user" 2>/dev/null)" ] && [ "$waited" -lt 30 ]; do
			sleep 1
			waited=$((waited + 1))
		done
	fi
	# All that a user whom this added owns, this run made: what an ended
	# run left in /tmp (a wineserver's folder, say) goes with the user.
	if [ -n "$made_user" ]; then
		left=$(find /tmp -xdev -path "$top" -prune -o -user "$user" -print 2>/dev/null || :)
		if [ -n "$left" ]; then
			echo "as-user.sh: removing what $user left in /tmp:"
			printf '%s\n' "$left"
			find /tmp -xdev -depth -user "$user" -delete || :
		fi
	fi
	[ -z "$top" ] || rm -rf "$top"
	remove_user as-user.sh
	exit "$status"
}
trap cleanup EXIT
# dash runs no EXIT trap on a signal, so each signal exits, which runs it.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
top=$(mktemp -d)
add_user as-user.sh

tmp=$top/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$top/tree" "$top/home" "$tmp"
git ls-files -z >"$top/files"
tar --null -T "$top/files" -cf "$top/tree.tar"
tar -xf "$top/tree.tar" -C "$top/tree"
chown -R "$user" "$top/tree" "$top/home" "$tmp"
chmod 755 "$top"
# What the user owns in /tmp outside the run's own folder.  Other
# programs' files that vanish while find walks /tmp make it complain and
# fail; what it lists of the user's is right all the same.
owned()
{
	find /tmp -xdev -path "$top" -prune -o -user "$user" -print 2>/dev/null || :
}
# The copied tree outside build/: each file with its checksum, and each
# other entry by its name.
tree_state()
{
	(cd "$top/tree" && find . -path ./build -prune -o -type f -exec sha256sum {} + -o -print) \
	    >"$top/tree.list"
	sort "$top/tree.list"
}
owned >"$top/owned-before"
tree_state >"$top/tree-before"

failed=
for preset in $presets; do
	echo "as-user.sh: $preset as $user"
	# In the background, as a process group of its own, so that a signal
	# reaches the trap while the preset runs and the trap can end it.
	# shellcheck disable=SC2016
	setsid runuser -u "$user" -- env -i PATH="$PATH" HOME="$top/home" TMPDIR="$tmp" \
	    sh -c 'cd "$1" && cmake --workflow --preset "$2"' sh "$top/tree" "$preset" &
	run=$!
	if wait "$run"; then
		echo "as-user.sh: $preset passed"
	else
		echo "as-user.sh: $preset failed" >&2
		failed="$failed $preset"
	fi
	run=
done

owned >"$top/owned-after"
tree_state >"$top/tree-after"
left=$(find "$top/home" "$tmp" -mindepth 1)
new=$(grep -vxF -f "$top/owned-before" "$top/owned-after") || [ "$?" -eq 1 ]
diff "$top/tree-before" "$top/tree-after" >"$top/tree.diff" || [ "$?" -eq 1 ]
changed=$(sed -n 's/^[<>] //p' "$top/tree.diff")
verdict=0
if [ -n "$left$new" ]; then
	echo "as-user.sh: the tests left these behind in HOME, TMPDIR or /tmp:" >&2
	printf '%s\n' "$left$new" >&2
	verdict=1
fi
if [ -n "$changed" ]; then
	echo "as-user.sh: the tests added, removed or changed these in the source tree outside build/:" >&2
	printf '%s\n' "$changed" >&2
	verdict=1
fi
if [ -n "$failed" ]; then
	echo "as-user.sh: failed as $user:$failed" >&2
	verdict=1
fi
if [ "$verdict" -eq 0 ]; then
	# shellcheck disable=SC2086
	echo "as-user.sh: passed as $user:" $presets
	echo "as-user.sh: and left nothing in HOME, TMPDIR or /tmp, and nothing in the source tree outside build/"
fi
exit "$verdict"
