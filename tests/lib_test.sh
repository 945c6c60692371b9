#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks what tools/lib.sh promises the scripts, each case a small script of
# its own that sources it:
#
#     tests/lib_test.sh [CASE...]
#
# Its cleanup removes the one folder that it made, not one planted beside
# it under a name like it, and follows no link out of it; a reader that goes
# away ends a script as a signal does, and its cleanup still runs; run_each
# keeps set -e in its steps and refuses to be a condition, and Ctrl-C ends
# its step at once; an interruption
# after release_complete says that the result stays.  As root, the users of
# two runs at once are two, a process of the uid that the first would have
# got survives, and each user goes.  Without root those cases are skipped,
# saying so.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
lib=$(realpath "$(dirname "$0")/../tools/lib.sh")

temp_dir
work=$temp
mkdir "$work/tmp"

# script NAME BODY: a script that sources lib.sh and then runs BODY.
script()
{
	printf '#!/bin/bash\n. %q\n%s\n' "$lib" "$2" >"$work/$1.sh"
}

# end_group PGID: what is left of a process group that a case started
# goes, where anything is.
end_group()
{
	kill -s KILL -- "-$1" 2>/dev/null || true
}

# fail MESSAGE...: the case fails, saying why; it is counted too, so that
# a case fails even where set -e would not end it.
failures=0
fail()
{
	echo "lib_test.sh: $*" >&2
	failures=$((failures + 1))
	return 1
}

# Names like the script's own, of its process id, made before its folder
# is: as an earlier process of the same id would have left them, or
# someone planted them.
case_planted()
{
	# shellcheck disable=SC2016
	script planted 'mkdir "$TMPDIR/planted.sh.$$.1.KEEPME" "$TMPDIR/planted.sh.$$.AAAAAAAAAA"
echo "a user'"'"'s file" >"$TMPDIR/planted.sh.$$.1.KEEPME/file"
temp_dir; echo "$temp" >"$1"'
	TMPDIR=$work/tmp bash "$work/planted.sh" "$work/planted.made"
	local kept
	kept=$(find "$work/tmp" -path '*/planted.sh.*.1.KEEPME/file' -o -name 'planted.sh.*.AAAAAAAAAA')
	[ "$(echo "$kept" | wc -l)" -eq 2 ] || fail "a planted folder went"
	[ -s "$work/planted.made" ] || fail "the script made no folder"
	[ ! -e "$(cat "$work/planted.made")" ] || fail "the script's own folder stayed"
}

# A link in the folder to one outside it, whose modes a tool might reset,
# and the folder itself replaced by a link: nothing outside is touched,
# and the cleanup that could not be done fails the script.
case_links()
{
	mkdir -m 500 "$work/outside"
	echo "kept" >"$work/outside-file"
	chmod 400 "$work/outside-file"
	# shellcheck disable=SC2016
	script links 'temp_dir; ln -s "$1" "$temp/dir"; ln -s "$2" "$temp/file"
mkdir -m 500 "$temp/locked"
temp_dir; mv "$temp" "$temp.moved"; ln -s "$1" "$temp"; echo "$temp" >"$3"'
	if TMPDIR=$work/tmp bash "$work/links.sh" "$work/outside" "$work/outside-file" \
	    "$work/links.made" 2>"$work/links.err"; then
		fail "a folder that became a link was removed without a word"
	fi
	grep -q "leaving .* alone" "$work/links.err" || fail "no word of the folder that became a link"
	[ "$(stat -c %a "$work/outside")" = 500 ] || fail "a folder outside changed its modes"
	[ "$(stat -c %a "$work/outside-file")" = 400 ] || fail "a file outside changed its modes"
	[ "$(cat "$work/outside-file")" = kept ] || fail "a file outside changed"
	rm "$(cat "$work/links.made")"
	rm -r "$(cat "$work/links.made").moved"
}

# A reader that goes away, of standard output alone or of both streams:
# the script ends by SIGPIPE and still removes what it made, though the
# messages of its cleanup find no reader either.
case_reader()
{
	local -a statuses
	local streams
	# shellcheck disable=SC2016
	script reader 'temp_dir; echo "$temp" >"$1"; on_exit eval "echo undone >>$1.log"
while :; do echo line; done'
	for streams in stdout both; do
		set +e
		if [ "$streams" = stdout ]; then
			TMPDIR=$work/tmp bash "$work/reader.sh" "$work/reader.made" 2>"$work/reader.err" |
			    head -n 1 >/dev/null
		else
			TMPDIR=$work/tmp bash "$work/reader.sh" "$work/reader.made" 2>&1 | head -n 1 >/dev/null
		fi
		statuses=("${PIPESTATUS[@]}")
		set -e
		[ "${statuses[0]}" -eq 141 ] ||
		    fail "$streams: a script whose reader went exited with ${statuses[0]}, not 141"
		[ "$streams" = both ] || grep -q "interrupted by SIGPIPE" "$work/reader.err" ||
		    fail "$streams: no word of SIGPIPE"
		grep -qx undone "$work/reader.made.log" || fail "$streams: its cleanup did not run"
		[ ! -e "$(cat "$work/reader.made")" ] || fail "$streams: its folder stayed"
		rm "$work/reader.made.log"
	done
}

# A step of run_each that is a shell function stops at its failing command,
# and run_each as a condition is refused.
case_strict()
{
	local status=0
	script strict 'step() { false; echo "went on" >&2; }
run_each step -- one'
	bash "$work/strict.sh" >"$work/strict.out" 2>&1 || status=$?
	[ "$status" -eq 1 ] || fail "run_each of a failing step exited with $status"
	! grep -q "went on" "$work/strict.out" || fail "a step went on past a failing command"
	grep -q "one failed" "$work/strict.out" || fail "the step was not called failed"
	script condition 'step() { true; }
run_each step -- one || true
echo "went on"'
	status=0
	bash "$work/condition.sh" >"$work/condition.out" 2>&1 || status=$?
	[ "$status" -eq 2 ] || fail "run_each as a condition exited with $status, not 2"
	grep -q "called as a condition" "$work/condition.out" || fail "no word of the condition"
}

# SIGINT to the process group, as Ctrl-C sends it, ends a step of run_each
# at once, and the script with 130.  The script starts with SIGINT at its
# default, as from a terminal, rather than ignored, as a job in the
# background of this one would.
case_ctrl_c()
{
	local pid status=0 tries
	script ctrl_c 'step() { sleep 30; echo "slept through" >&2; }
run_each step -- one'
	env --default-signal=INT setsid bash "$work/ctrl_c.sh" >"$work/ctrl_c.out" 2>&1 &
	pid=$!
	on_exit end_group "$pid"
	sleep 1
	kill -s INT -- "-$pid"
	for ((tries = 0; tries < 200; tries++)); do
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	kill -0 "$pid" 2>/dev/null && fail "SIGINT to the group did not end the step"
	wait "$pid" || status=$?
	[ "$status" -eq 130 ] || fail "the script exited with $status, not 130"
	! grep -q "slept through" "$work/ctrl_c.out" || fail "the step ran on past SIGINT"
	grep -q "one interrupted" "$work/ctrl_c.out" || fail "the step was not called interrupted"
}

# An interruption after release_complete keeps the result and says so.
case_complete()
{
	local status=0
	# shellcheck disable=SC2016
	script complete 'temp_dir; release_complete "$1" "$temp"; mv -T "$temp" "$1"
kill -s TERM $$; sleep 1'
	TMPDIR=$work/tmp bash "$work/complete.sh" "$work/result" 2>"$work/complete.err" || status=$?
	[ "$status" -eq 143 ] || fail "the interrupted script exited with $status, not 143"
	grep -q "once $work/result was complete; it stays" "$work/complete.err" ||
	    fail "no word that the result stays"
	[ -d "$work/result" ] || fail "the result went"
}

# As root: the users of two runs at once, with a process already running
# as the uid that useradd would give; it survives, and no user stays.
case_users()
{
	local sleeper uid first second
	if [ "$(id -u)" -ne 0 ]; then
		echo "lib_test.sh: users: skipped, since only root adds users"
		return 0
	fi
	# shellcheck disable=SC2016
	script users 'add_test_user; id -u "$test_user" >"$1"; echo "$test_user" >>"$1"; sleep 2'
	uid=$(bash -c '. "$1"; free_uid' sh "$lib")
	setsid setpriv --reuid="$uid" --regid="$uid" --clear-groups sleep 60 &
	sleeper=$!
	on_exit end_group "$sleeper"
	bash "$work/users.sh" "$work/first" >/dev/null 2>&1 &
	first=$!
	bash "$work/users.sh" "$work/second" >/dev/null 2>&1 &
	second=$!
	wait "$first" || fail "the first run failed"
	wait "$second" || fail "the second run failed"
	kill -0 "$sleeper" || fail "a process of uid $uid did not survive"
	if [ "$(head -n 1 "$work/first")" = "$uid" ] || [ "$(head -n 1 "$work/second")" = "$uid" ]; then
		fail "a user got the uid $uid that a process has"
	fi
	[ "$(head -n 1 "$work/first")" != "$(head -n 1 "$work/second")" ] ||
	    fail "two runs at once got one uid"
	[ "$(sed -n 2p "$work/first")" != "$(sed -n 2p "$work/second")" ] ||
	    fail "two runs at once got one user"
	! id "$(sed -n 2p "$work/first")" >/dev/null 2>&1 || fail "the first run's user stayed"
	! id "$(sed -n 2p "$work/second")" >/dev/null 2>&1 || fail "the second run's user stayed"
}

cases=(planted links reader strict ctrl_c complete users)
if [ "$#" -gt 0 ]; then
	for name in "$@"; do
		declare -F "case_$name" >/dev/null || {
			echo "lib_test.sh: no case '$name'; the cases are: ${cases[*]}" >&2
			exit 2
		}
	done
	cases=("$@")
fi
run_case()
{
	"case_$1"
	[ "$failures" -eq 0 ]
}
run_each run_case -- "${cases[@]}"
