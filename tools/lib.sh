# shellcheck shell=bash
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What every script of the project shares, sourced first thing:
#
#     on_exit COMMAND [ARG...]   runs the command when the script ends, last
#                                registered first, however it ends
#     temp_dir [PARENT]          a new folder in $temp (mktemp -d, in
#                                PARENT or TMPDIR), removed at the end
#     add_test_user              adds the user $test_user, without a home,
#                                where it is not there; removed at the end
#     choose_workflows [PATTERN...]
#                                the workflow presets that match, or all,
#                                into the array chosen; a pattern that
#                                matches none is an error
#     run_each PREFIX... -- ITEM...
#                                runs PREFIX... ITEM for each item, whatever
#                                became of the one before, then a line for
#                                each and "N passed, N failed[, N skipped]"
#
# Strict mode: a failing command, a failing part of a pipeline or an unset
# variable ends the script.  SIGINT, SIGTERM and SIGHUP end it too, with
# status 128 plus the signal's number and a message of their own, once
# what it made is removed; bash runs a trap only when the command in the
# foreground ends, so a signal to the script alone takes effect after the
# current step, and one to its process group, as a terminal's Ctrl-C is,
# at once.
set -euo pipefail
shopt -s inherit_errexit

script=${0##*/}
cleanups=()

on_exit()
{
	cleanups+=("$(printf '%q ' "$@")")
}

# Every cleanup runs, even after one fails; each says why it failed.
run_cleanups()
{
	local index
	for ((index = ${#cleanups[@]} - 1; index >= 0; index--)); do
		eval "${cleanups[index]}" || echo "$script: could not undo: ${cleanups[index]}" >&2
	done
	cleanups=()
}

interrupted()
{
	trap '' INT TERM HUP
	trap - EXIT
	echo "$script: interrupted by SIG$1; undoing what it made" >&2
	run_cleanups
	exit $((128 + $(kill -l "$1")))
}

finished()
{
	local status=$?
	trap - EXIT
	run_cleanups
	exit "$status"
}

trap finished EXIT
for signal in INT TERM HUP; do
	# shellcheck disable=SC2064
	trap "interrupted $signal" "$signal"
done
unset signal

temp=
temp_count=0
# The folder's removal is registered before mktemp makes it, under a name
# that only this call in this process gives: a signal that ends the script
# while mktemp runs, or before the name is stored, leaves no folder behind.
# shellcheck disable=SC2120
temp_dir()
{
	local prefix
	temp_count=$((temp_count + 1))
	prefix=${1:-${TMPDIR:-/tmp}}/$script.$$.$temp_count.
	on_exit remove_temp_dir "$prefix"
	# The scripts that source this read it.
	# shellcheck disable=SC2034
	temp=$(mktemp -d "${prefix}XXXXXX")
}

remove_temp_dir()
{
	local folder
	for folder in "$1"??????; do
		[ -e "$folder" ] || continue
		# What a tool made read-only in it, as rootless buildah's storage
		# is, is made writable first.
		chmod -R u+rwX -- "$folder" 2>/dev/null || :
		rm -rf -- "$folder"
	done
}

test_user=sequence-listing-test
added_test_user=

add_test_user()
{
	id "$test_user" >/dev/null 2>&1 && return 0
	echo "$script: adding the user $test_user, without a home, until it ends"
	# Registered first: a signal as useradd ends would otherwise leave it.
	# shellcheck disable=SC2034
	added_test_user=yes
	on_exit remove_test_user
	useradd --no-create-home --shell /bin/sh "$test_user"
}

remove_test_user()
{
	id "$test_user" >/dev/null 2>&1 || return 0
	echo "$script: removing the user $test_user that it added"
	# Whatever the user still runs would keep userdel from removing it.
	pkill -KILL -u "$test_user" || true
	userdel "$test_user"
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

run_each()
{
	local -a prefix=()
	local index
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
		if "${prefix[@]}" "${each_items[index]}"; then
			each_results[index]=passed
		else
			each_results[index]=failed
		fi
	done
	# The summary is this function's result, printed once.
	unset 'cleanups[${#cleanups[@]}-1]'
	each_summary
}

# release_name SHA256SUMS: sequence-listing-VERSION, the name of the source
# tarball and of the record without their suffixes, as the one record
# that the checksums name gives it.
release_name()
{
	local names
	names=$(sed -n 's/^[0-9a-f]\{64\} [ *]\(sequence-listing-[^/]*\)\.buildinfo$/\1/p' "$1")
	if [ -z "$names" ] || [ "$(echo "$names" | wc -l)" -ne 1 ]; then
		echo "$script: $1 names no single sequence-listing-VERSION.buildinfo" >&2
		return 1
	fi
	echo "$names"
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
