# shellcheck shell=bash
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What every script of the project shares, sourced first thing:
#
#     on_exit COMMAND [ARG...]   runs the command when the script ends, last
#                                registered first, however it ends
#     temp_dir [PARENT]          a new folder in $temp (in PARENT or
#                                TMPDIR), removed at the end
#     add_test_user              adds a user of this run's own, without a
#                                home, into $test_user; removed at the end
#     stop_session SID           ends every process of the session that
#                                the script started with setsid
#     check_folder WHAT FOLDER   refuses, saying why, a FOLDER that WHAT
#                                cannot be renamed onto
#     absolute NAME              NAME from /, without the slashes that
#                                may end it
#     check_tmpdir WHY           refuses a TMPDIR that is missing,
#                                unwritable, or has a space (WHY), and
#                                makes a relative one absolute
#     run_in_session COMMAND...  runs the command in a session of its own,
#                                which ends with the script
#     logged LOG WHAT COMMAND... runs the command with its output in LOG,
#                                shown when it fails
#     fact FACTS FILTER          a fact of a build, from its facts.json
#     release_complete FOLDER FROM
#                                says, before FROM is renamed onto FOLDER,
#                                that the result is whole once it has
#                                been, so that an interruption from then
#                                on says so and undoes only the rest
#     choose_workflows [PATTERN...]
#                                the workflow presets that match, or all,
#                                into the array chosen; a pattern that
#                                matches none is an error
#     run_each PREFIX... -- ITEM...
#                                runs PREFIX... ITEM for each item, whatever
#                                became of the one before, each in strict
#                                mode, then a line for each and
#                                "N passed, N failed[, N skipped]"
#
# Strict mode: a failing command, a failing part of a pipeline or an unset
# variable ends the script.  SIGINT, SIGTERM and SIGHUP end it too, and so
# does SIGPIPE, when the reader of its output goes away: with status 128
# plus the signal's number and a message of their own, once what it made
# is removed.  Bash runs a trap only when the command in the foreground
# ends, so a signal to the script alone takes effect after the current
# step, and one to its process group, as a terminal's Ctrl-C is, at once.
# SIGPIPE is trapped rather than ignored, since every command that the
# script runs would inherit it ignored.
set -euo pipefail
shopt -s inherit_errexit

script=${0##*/}
cleanups=()
complete=

on_exit()
{
	cleanups+=("$(printf '%q ' "$@")")
}

# Every cleanup runs, even after one fails; each says why it failed, and
# the script that would have passed fails.  Each is taken off the list
# before it runs, so that a signal that comes while they run, which runs
# the rest, runs none of them twice.
run_cleanups()
{
	local cleanup undone=0
	while [ "${#cleanups[@]}" -gt 0 ]; do
		cleanup=${cleanups[-1]}
		unset 'cleanups[-1]'
		eval "$cleanup" || {
			echo "$script: could not undo: $cleanup" >&2
			undone=1
		}
	done
	return "$undone"
}

complete_from=
release_complete()
{
	complete=$1
	complete_from=$2
}

interrupted()
{
	# The cleanup's own messages may find the reader gone too, and a
	# failed write must not end it before it has run.
	set +e
	trap '' INT TERM HUP PIPE
	trap - EXIT
	# A signal that comes while mv runs is handled once it has ended,
	# when the result may be in place or not.
	if [ -n "$complete" ] && [ ! -e "$complete_from" ] && [ -d "$complete" ]; then
		echo "$script: interrupted by SIG$1 once $complete was complete; it stays," \
		    "and what else it made goes" >&2
	elif [ -z "${each_step-}" ]; then
		echo "$script: interrupted by SIG$1; undoing what it made" >&2
	fi
	run_cleanups || true
	exit $((128 + $(kill -l "$1")))
}

finished()
{
	local status=$?
	set +e
	trap - EXIT
	trap '' PIPE
	if ! run_cleanups && [ "$status" -eq 0 ]; then
		status=1
	fi
	exit "$status"
}

catch_signals()
{
	local signal
	trap finished EXIT
	for signal in INT TERM HUP PIPE; do
		# shellcheck disable=SC2064
		trap "interrupted $signal" "$signal"
	done
}
catch_signals

temp=
# The folder's name is chosen and its removal registered before mkdir
# makes it, and mkdir fails where the name exists, so that the cleanup
# removes the one folder that this call made and nothing else, also when
# a signal comes as mkdir ends.
# shellcheck disable=SC2120
temp_dir()
{
	local name
	name=$(mktemp -u -- "${1:-${TMPDIR:-/tmp}}/$script.$$.XXXXXXXXXX")
	# From /, so that the cleanup finds it wherever the script has gone.
	name=$(absolute "$name")
	on_exit remove_temp_dir "$name"
	if ! mkdir -m 700 -- "$name"; then
		unset 'cleanups[-1]'
		if [ -n "${1-}" ]; then
			echo "$script: could not make a folder of its own in $1" >&2
		else
			echo "$script: could not make a folder of its own in TMPDIR, ${TMPDIR:-/tmp}" >&2
		fi
		return 1
	fi
	# The scripts that source this read it.
	# shellcheck disable=SC2034
	temp=$name
}

remove_temp_dir()
{
	[ -e "$1" ] || [ -L "$1" ] || return 0
	if [ -L "$1" ] || [ ! -d "$1" ] || [ ! -O "$1" ]; then
		echo "$script: leaving $1 alone: it is no longer the folder that it made" >&2
		return 1
	fi
	# What a tool made read-only in it, as rootless buildah's storage is,
	# is made writable first, where root would not remove it anyway.  find
	# follows no link, but chmod follows one that took a folder's place
	# since, so it changes only the user's own folders; where that is not
	# enough (a folder of a subordinate id), rm says what it could not
	# remove.
	if [ "$(id -u)" -ne 0 ]; then
		find "$1" -type d -user "$(id -u)" ! -perm -u=rwx -exec chmod u+rwx -- {} +
	fi
	rm -rf -- "$1"
}

test_user=

# A uid in the range that useradd gives ordinary users which no entry of
# passwd and no running process has: in a root that shares the host's
# processes, the root's passwd alone does not say which uids are in use.
# Files of a uid that nothing runs as now are not looked for: what the
# scripts remove of the user's is only what appeared during their run.
free_uid()
{
	local -A used=()
	local uid file line
	while IFS=: read -r _ _ uid _; do
		used[$uid]=1
	done </etc/passwd
	for file in /proc/[0-9]*/status; do
		# A process that has ended since the glob needs no judging.
		line=$(grep -m 1 '^Uid:' "$file" 2>/dev/null) || continue
		for uid in ${line#Uid:}; do
			used[$uid]=1
		done
	done
	for ((uid = 1000; uid < 60000; uid++)); do
		[ -z "${used[$uid]-}" ] || continue
		# Users that passwd does not hold, as a directory service's.
		! getent passwd "$uid" >/dev/null || continue
		echo "$uid"
		return 0
	done
	echo "$script: no uid from 1000 to 59999 is free" >&2
	return 1
}

# The user is this run's alone: its name is new, and its uid is one that
# nothing runs as, so that removing it touches nothing else.  The scripts
# stop what they ran as it themselves, by the sessions that they started.
add_test_user()
{
	local name uid tries
	name=sequence-listing-test-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
	echo "$script: adding the user $name, without a home, until it ends"
	# Registered first: a signal as useradd ends would otherwise leave it.
	on_exit remove_test_user "$name"
	# Two runs at once may choose the same uid; useradd then refuses the
	# second, which chooses again.
	for ((tries = 1; ; tries++)); do
		uid=$(free_uid)
		useradd --no-create-home --shell /bin/sh --uid "$uid" "$name" && break
		[ "$tries" -lt 5 ] || return 1
	done
	# shellcheck disable=SC2034
	test_user=$name
}

remove_test_user()
{
	id "$1" >/dev/null 2>&1 || return 0
	echo "$script: removing the user $1 that it added" >&2
	userdel "$1"
}

# check_folder WHAT FOLDER: that FOLDER, an absolute name without a
# trailing slash, is new or empty, and that a folder made beside it can
# be renamed onto it, as WHAT is put into place; any other is refused,
# saying why, before anything is made.
check_folder()
{
	local why='' above entries
	above=$(dirname -- "$2")
	while [ ! -e "$above" ] && [ ! -L "$above" ]; do
		above=$(dirname -- "$above")
	done
	if [[ $2 == */. || $2 == */.. ]]; then
		why="it ends in . or .., which name a folder by where it lies, not by its own name"
	elif [ -L "$2" ]; then
		why="it is a link"
	elif [ -e "$2" ] && [ ! -d "$2" ]; then
		why="it is not a folder"
	elif [ -d "$2" ] && mountpoint -q -- "$2"; then
		why="it is a mount point, which nothing can be renamed onto"
	elif [ ! -d "$above" ]; then
		why="$above is not a folder"
	elif [ ! -w "$above" ] || [ ! -x "$above" ]; then
		why="this user cannot write in $above"
	elif [ -d "$2" ] && { [ ! -r "$2" ] || [ ! -x "$2" ]; }; then
		why="this user cannot read it, to see whether it is empty"
	elif [ -d "$2" ]; then
		entries=$(cd -- "$2" && LC_ALL=C ls -A --quoting-style=shell-escape)
		[ -z "$entries" ] || why="it is not empty; it holds: $(echo "$entries" | tr '\n' ' ')"
	fi
	[ -z "$why" ] && return 0
	echo "$script: refusing to write $1 into $2: $why" >&2
	echo "$script: name a new or empty folder" >&2
	exit 1
}

# absolute NAME: NAME from /, as it names it from where the script runs,
# without the slashes that may end it, so that a link named with one is
# still seen to be a link.
absolute()
{
	local name=$1
	case $name in
	/*) ;;
	*) name=$PWD/$name ;;
	esac
	while [[ $name == ?*/ ]]; do
		name=${name%/}
	done
	echo "$name"
}

# check_tmpdir WHY: that TMPDIR, or /tmp where it is not set, is a folder
# that this user can write in, without a space in its path, which WHY
# says the build cannot take; any other is refused, naming TMPDIR, before
# anything is made.  A relative TMPDIR is made absolute, as mktemp takes
# it from where the script runs, for the tools that run elsewhere.
check_tmpdir()
{
	local tmp why=
	case ${TMPDIR-} in
	'' | /*) ;;
	*) export TMPDIR=$PWD/$TMPDIR ;;
	esac
	tmp=${TMPDIR:-/tmp}
	if [ ! -d "$tmp" ]; then
		why="there is no such folder"
	elif [ ! -w "$tmp" ] || [ ! -x "$tmp" ]; then
		why="this user cannot write in it"
	elif [[ $tmp == *' '* ]]; then
		why="its path holds a space, $1"
	fi
	[ -n "$why" ] || return 0
	if [ -n "${TMPDIR-}" ]; then
		echo "$script: refusing to make the work folder in TMPDIR, $tmp: $why" >&2
	else
		echo "$script: refusing to make the work folder in /tmp, as TMPDIR is not set: $why" >&2
	fi
	echo "$script: set TMPDIR to a folder that this user can write in, with no space in its path" >&2
	exit 1
}

# logged LOG WHAT COMMAND [ARG...]: runs the command with all its output
# in LOG, standard error and standard output both, where Ninja puts a
# compiler's errors; where it fails, LOG is shown, so that the tool's own
# message reaches the user.
logged()
{
	local log=$1 what=$2 status=0
	shift 2
	"$@" >"$log" 2>&1 || status=$?
	[ "$status" -ne 0 ] || return 0
	cat -- "$log" >&2
	echo "$script: $what failed with status $status; its output is above" >&2
	return "$status"
}

# session_pids SID: the processes of the session, a line each.  A
# process's session is the fourth field after its name, which may hold
# anything but ends at the last ")".
session_pids()
{
	local file stat
	local -a fields
	for file in /proc/[0-9]*/stat; do
		# A process that has ended since the glob is in no session.
		read -r stat 2>/dev/null <"$file" || continue
		read -ra fields <<<"${stat##*) }"
		[ "${fields[3]}" != "$1" ] || echo "${file//[!0-9]/}"
	done
}

# run_in_session COMMAND...: the command in a session of its own, whose
# processes end when it has, or when the script does, however it ends;
# the script waits for it, and a signal cuts the wait short at once.
run_in_session()
{
	setsid "$@" &
	on_exit stop_session "$!"
	wait "$!"
}

# What the script ran in a session of its own, by setsid, is ended by that
# session: SIGTERM first, then SIGKILL for what is still there 5 s later.
stop_session()
{
	local pids tries
	pids=$(session_pids "$1")
	[ -n "$pids" ] || return 0
	# shellcheck disable=SC2086
	kill -s TERM $pids 2>/dev/null || true
	for ((tries = 0; tries < 50; tries++)); do
		pids=$(session_pids "$1")
		[ -n "$pids" ] || return 0
		sleep 0.1
	done
	echo "$script: killing what is left of the session $1: ${pids//$'\n'/ }" >&2
	# shellcheck disable=SC2086
	kill -s KILL $pids 2>/dev/null || true
}

# The summary that run_each prints, also when an interruption cuts it short.
# The trap runs before the item that was running has its result stored,
# even where it ran to its end, so that one is "interrupted", and those
# after it "not run".
each_items=()
each_results=()
each_current=-1
each_summary()
{
	local index passed=0 failed=0 skipped=0 result
	echo
	for index in "${!each_items[@]}"; do
		if [ "$index" -eq "$each_current" ]; then
			result=${each_results[index]-interrupted}
		else
			result=${each_results[index]-not run}
		fi
		case $result in
		passed) passed=$((passed + 1)) ;;
		failed) failed=$((failed + 1)) ;;
		*) skipped=$((skipped + 1)) ;;
		esac
		echo "$script: ${each_items[index]} $result"
	done
	if [ "$skipped" -eq 0 ]; then
		echo "$passed passed, $failed failed"
	else
		echo "$passed passed, $failed failed, $skipped skipped"
	fi
	each_items=()
	[ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ]
}

each_cut_short()
{
	each_summary || true
}

# each_step COMMAND...: a step of run_each, in a subshell of its own, with
# the script's traps and no cleanups but its own.  Run as a condition, a
# step that is a shell function would run with set -e off.
each_step()
{
	set -e
	cleanups=()
	catch_signals
	"$@"
}

run_each()
{
	local -a prefix=()
	local index status errexit restore=+e
	[[ $- != *e* ]] || restore=-e
	# Called as a condition, as in "run_each ... || status=$?", it would
	# run its steps with set -e off whatever they set; the caller that
	# wants the status sets +e around it instead.
	errexit=$( (set -e; false; echo off) &)
	if [ -n "$errexit" ]; then
		echo "$script: run_each is called as a condition, where its steps would run" \
		    "without set -e" >&2
		exit 2
	fi
	while [ "$1" != -- ]; do
		prefix+=("$1")
		shift
	done
	shift
	each_items=("$@")
	each_results=()
	on_exit each_cut_short
	for index in "${!each_items[@]}"; do
		printf '\n=== %s: %s (at %d s)\n' "$script" "${each_items[index]}" "$SECONDS"
		each_current=$index
		# In the foreground, where a signal to the process group reaches
		# the step's commands as it finds them: a job in the background
		# would run them with SIGINT ignored, which no trap undoes.
		set +e
		(each_step=yes; each_step "${prefix[@]}" "${each_items[index]}")
		status=$?
		set "$restore"
		if [ "$status" -eq 0 ]; then
			each_results[index]=passed
		else
			each_results[index]=failed
		fi
	done
	# The summary is this function's result, printed once.
	unset 'cleanups[-1]'
	each_summary
}

# release_name SHA256SUMS: sequence-listing-VERSION, the name of the source
# tarball and of the record without their suffixes, as the one record
# that the checksums name gives it; a line may end in CRLF, as sha256sum
# -c accepts.
release_name()
{
	local names
	names=$(sed -n 's/^[0-9a-f]\{64\} [ *]\(sequence-listing-[^/]*\)\.buildinfo\r\?$/\1/p' -- "$1")
	if [ -z "$names" ] || [ "$(echo "$names" | wc -l)" -ne 1 ]; then
		echo "$script: $1 names no single sequence-listing-VERSION.buildinfo" >&2
		return 1
	fi
	echo "$names"
}

# fact FACTS FILTER: what jq's FILTER finds in FACTS, a build's facts.json
# that CMake and CPack write, a line for each value; a fact that is missing
# or null is an error, named.
fact()
{
	if ! jq -er "$2 | select(. != null)" -- "$1"; then
		echo "$script: $1 holds no $2" >&2
		return 1
	fi
}

# presets KIND: the names of the presets of that kind, as CMake lists them.
presets()
{
	cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

chosen=()
choose_workflows()
{
	local workflows configures pattern preset matched
	workflows=$(presets workflow)
	if [ "$#" -eq 0 ]; then
		mapfile -t chosen <<<"$workflows"
		return 0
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
			echo "$script: $pattern is a configure preset with no workflow, so it has" \
			    "no tests of its own to run" >&2
		else
			echo "$script: no workflow preset matches '$pattern'" >&2
		fi
		echo "$script: the workflow presets are: ${workflows//$'\n'/ }" >&2
		exit 2
	done
}
