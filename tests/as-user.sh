#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs the workflows of the presets named or matched by a shell pattern (by
# default every workflow preset, as tests/check.sh does) as a user other
# than root, in a copy of the work tree that the user owns, with a TMPDIR
# longer than a socket's path may be and a HOME of its own, and checks that
# the tests leave nothing behind: nothing in that HOME or TMPDIR, nothing of
# the user's in /tmp, and nothing added to or changed in the copied tree
# outside build/.  It must be run as root, to add the user,
# sequence-listing-test, which it removes again, however it ends.
#
#     tests/as-user.sh [PRESET-OR-PATTERN...]
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
cd "$(dirname "$0")/.." || exit

if [ "$(id -u)" -ne 0 ]; then
	echo "as-user.sh: run it as root, to add the user $test_user" >&2
	exit 1
fi
tools/need.sh ci-as-user
choose_workflows "$@"
tools/need.sh --tests "${chosen[@]}"

temp_dir
top=$temp
add_test_user
# All that the user whom this added owns in /tmp, this run made: what an
# interrupted preset left there (a wineserver's folder, say) goes too.
sweep_tmp()
{
	[ -n "$added_test_user" ] || return 0
	find /tmp -xdev -depth -path "$top" -prune -o -user "$test_user" -print -delete 2>/dev/null || :
}
on_exit sweep_tmp

tmp=$top/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$top/tree" "$top/home" "$tmp"
git ls-files -z >"$top/files"
tar --null -T "$top/files" -cf - | tar -xf - -C "$top/tree"
chown -R "$test_user" "$top/tree" "$top/home" "$tmp"
chmod 755 "$top"
# What the user owns in /tmp outside the run's own folder.  Other
# programs' files that vanish while find walks /tmp make it complain and
# fail; what it lists of the user's is right all the same.
owned()
{
	find /tmp -xdev -path "$top" -prune -o -user "$test_user" -print 2>/dev/null || :
}
# The copied tree outside build/: each file with its checksum, and each
# other entry by its name.
tree_state()
{
	(cd "$top/tree" && find . -path ./build -prune -o -type f -exec sha256sum {} + -o -print) |
	    sort
}
owned >"$top/owned-before"
tree_state >"$top/tree-before"

# Each preset runs in the background, in a process group of its own, so
# that a signal reaches the trap while it runs and the trap can end it.
run=
stop_run()
{
	[ -n "$run" ] || return 0
	kill -s TERM -- "-$run" 2>/dev/null || :
	wait "$run" || :
}
on_exit stop_run
as_user()
{
	# shellcheck disable=SC2016
	setsid runuser -u "$test_user" -- env -i PATH="$PATH" HOME="$top/home" TMPDIR="$tmp" \
	    sh -c 'cd "$1" && cmake --workflow --preset "$2"' sh "$top/tree" "$1" &
	run=$!
	local status=0
	wait "$run" || status=$?
	run=
	return "$status"
}
verdict=0
run_each as_user -- "${chosen[@]}" || verdict=1

owned >"$top/owned-after"
tree_state >"$top/tree-after"
left=$(find "$top/home" "$tmp" -mindepth 1)
new=$(grep -vxF -f "$top/owned-before" "$top/owned-after" || :)
changed=$(diff "$top/tree-before" "$top/tree-after" | sed -n 's/^[<>] //p' || :)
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
if [ "$verdict" -eq 0 ]; then
	echo "as-user.sh: passed as $test_user: ${chosen[*]}"
	echo "as-user.sh: and left nothing in HOME, TMPDIR or /tmp, and nothing in the source tree outside build/"
fi
exit "$verdict"
