#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs the workflows of the presets named or matched by a shell pattern (by
# default every workflow preset, as tests/check.sh does) as a user other
# than root, in a copy of the work tree that the user owns, with a TMPDIR
# longer than a socket's path may be and a HOME of its own, and checks that
# the tests leave nothing behind: nothing in that HOME or TMPDIR, nothing of
# the user's in /tmp, nothing running once the workflow has ended, and
# nothing added to or changed in the copied tree outside build/.  It must
# be run as root, to add a user of its own for the run,
# sequence-listing-test- and 8 letters and digits, to the /etc of its
# sandbox (tools/lib.sh), which goes with the user's /tmp and processes
# when it ends, however it ends.  Each preset runs in a pid namespace of
# its own, which ends with the preset: what the tests leave running in it
# fails the check and is named.
#
#     tests/as-user.sh [PRESET-OR-PATTERN...]
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
cd "$(dirname "$0")/.." || exit

need_root "to add a user of its own"
sandbox -- "$@"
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
# The copied tree outside build/: each file with its checksum, and each
# other entry by its name.
tree_state()
{
	(cd "$top/tree" && find . -path ./build -prune -o -type f -exec sha256sum {} + -o -print) |
	    sort
}
owned >"$top/owned-before"
tree_state >"$top/tree-before"
# A step of run_each: one preset as the user, in a pid namespace whose
# first process, once the workflow has ended, names what is still running
# there, which fails the step; the namespace's end then ends it.  This runs
# through run_each, which shellcheck does not follow.
# shellcheck disable=SC2317
as_user()
{
	# The namespace's shell, pid 1, lists what is left in it with lib.sh's
	# processes.
	export -f processes
	# shellcheck disable=SC2016
	unshare --mount --pid --fork --mount-proc bash -c '
		status=0
		runuser -u "$1" -- env -i PATH="$2" HOME="$3" TMPDIR="$4" \
		    sh -c "cd \"\$1\" && cmake --workflow --preset \"\$2\"" sh "$5" "$6" || status=$?
		left=$(processes)
		if [ -n "$left" ]; then
			echo "as-user.sh: the tests of $6 left these running as $1:" >&2
			printf "%s\n" "$left" >&2
			exit 1
		fi
		exit "$status"' sh "$test_user" "$PATH" "$top/home" "$tmp" "$top/tree" "$1"
}
set +e
run_each as_user -- "${chosen[@]}"
verdict=$?
set -e

owned >"$top/owned-after"
tree_state >"$top/tree-after"
left=$(find "$top/home" "$tmp" -mindepth 1)
new=$(comm -z -13 "$top/owned-before" "$top/owned-after" | tr '\0' '\n')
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
	echo "as-user.sh: and left nothing running, nothing in HOME, TMPDIR or /tmp, and nothing" \
	    "in the source tree outside build/"
fi
exit "$verdict"
