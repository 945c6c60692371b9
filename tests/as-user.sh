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
# outside build/.  It must be run as root, to add a user of its own for the
# run, sequence-listing-test- and 8 letters and digits, which it removes
# again, however it ends, with what the user left in /tmp.  Each preset
# runs in a session of its own, which is ended with the preset: what the
# tests leave running outside it fails the check and is named.
#
#     tests/as-user.sh [PRESET-OR-PATTERN...]
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
cd "$(dirname "$0")/.." || exit

if [ "$(id -u)" -ne 0 ]; then
	echo "as-user.sh: run it as root, to add a user of its own" >&2
	exit 1
fi
tools/need.sh ci-as-user
choose_workflows "$@"
tools/need.sh --tests "${chosen[@]}"

temp_dir
top=$temp
add_test_user
tmp=$top/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$top/tree" "$top/home" "$tmp"
git ls-files -z >"$top/files"
tar --null -T "$top/files" -cf - | tar -xf - -C "$top/tree"
chown -R "$test_user" "$top/tree" "$top/home" "$tmp"
chmod 755 "$top"
# What the user owns in /tmp outside the run's own folder, each name ended
# by a NUL; other programs' files may vanish while find walks /tmp.
owned()
{
	find /tmp -xdev -ignore_readdir_race -path "$top" -prune -o -user "$test_user" -print0 |
	    sort -z
}
# The processes that run as the user, a line each with what they run; a
# process that has ended, whose parent has not yet reaped it, runs nothing.
running()
{
	local file uid status key value real effective saved
	uid=$(id -u "$test_user")
	for file in /proc/[0-9]*/status; do
		# A process that has ended since the glob runs as nobody.
		status=$(cat "$file" 2>/dev/null) || continue
		while read -r key value; do
			case $key in
			State:) [[ $value != Z* ]] || continue 2 ;;
			Uid:) read -r real effective saved _ <<<"$value" ;;
			esac
		done <<<"$status"
		[[ " $real $effective $saved " == *" $uid "* ]] || continue
		file=${file%/status}
		echo "${file#/proc/} $(tr '\0' ' ' <"$file/cmdline" 2>/dev/null || :)"
	done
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
# What the run made in /tmp is removed as the run ends, whatever it holds;
# what the user's uid owned there before, it leaves.  This and as_user run
# through on_exit and run_each, which shellcheck does not follow.
# shellcheck disable=SC2317
sweep_tmp()
{
	local -a made
	owned >"$top/owned-now"
	mapfile -d '' -t made < <(comm -z -13 "$top/owned-before" "$top/owned-now")
	[ "${#made[@]}" -eq 0 ] || rm -rf -- "${made[@]}"
}
on_exit sweep_tmp

# A step of run_each: one preset in a session of its own, which goes with
# the step however it ends.
# shellcheck disable=SC2317
as_user()
{
	# shellcheck disable=SC2016
	run_in_session runuser -u "$test_user" -- env -i PATH="$PATH" HOME="$top/home" \
	    TMPDIR="$tmp" sh -c 'cd "$1" && cmake --workflow --preset "$2"' sh "$top/tree" "$1"
}
set +e
run_each as_user -- "${chosen[@]}"
verdict=$?
set -e

owned >"$top/owned-after"
tree_state >"$top/tree-after"
left=$(find "$top/home" "$tmp" -mindepth 1)
new=$(comm -z -13 "$top/owned-before" "$top/owned-after" | tr '\0' '\n')
running=$(running)
changed=$(diff "$top/tree-before" "$top/tree-after" | sed -n 's/^[<>] //p' || :)
if [ -n "$left$new" ]; then
	echo "as-user.sh: the tests left these behind in HOME, TMPDIR or /tmp:" >&2
	printf '%s\n' "$left$new" >&2
	verdict=1
fi
if [ -n "$running" ]; then
	echo "as-user.sh: the tests left these running as $test_user, outside the sessions" \
	    "that ran them:" >&2
	printf '%s\n' "$running" >&2
	verdict=1
fi
if [ -n "$changed" ]; then
	echo "as-user.sh: the tests added, removed or changed these in the source tree outside build/:" >&2
	printf '%s\n' "$changed" >&2
	verdict=1
fi
if [ "$verdict" -eq 0 ]; then
	echo "as-user.sh: passed as $test_user: ${chosen[*]}"
	echo "as-user.sh: and left nothing running, nothing in HOME, TMPDIR or /tmp, and nothing" \
	    "in the source tree outside build/"
fi
exit "$verdict"
