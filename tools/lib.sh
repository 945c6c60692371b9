# shellcheck shell=bash
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What every script of the project shares, sourced first thing:
#
#     sandbox [--output WHAT FOLDER | --output-in WHAT PARENT]
#             [--path PATH]... -- ARG...
#                                runs the script again, with ARG..., in
#                                namespaces of its own, and exits as it
#                                does; in that run it returns, with the
#                                folder to fill for FOLDER in $output
#     output_name NAME           names the folder in PARENT that $output
#                                becomes, for --output-in
#     on_exit COMMAND [ARG...]   runs the command when the script ends, last
#                                registered first, however it ends
#     temp_dir [PARENT]          a new folder in $temp (in PARENT or
#                                TMPDIR), which goes with the sandbox
#     add_test_user              adds a user without a home, into
#                                $test_user, to the sandbox's own /etc
#     check_folder WHAT FOLDER   refuses, saying why, a FOLDER that WHAT
#                                cannot be renamed onto
#     absolute NAME              NAME from /, without the slashes that
#                                may end it
#     check_tmpdir WHY           refuses a TMPDIR that is missing,
#                                unwritable, or has a space (WHY), and
#                                makes a relative one absolute
#     logged LOG WHAT COMMAND... runs the command with its output in LOG,
#                                shown when it fails
#     fact FACTS FILTER          a fact of a build, from its facts.json
#     need_root WHY              refuses to go on but as root, saying why
#     bounded FILE BYTES LINE    refuses FILE unless a regular file of at
#                                most BYTES, its lines at most LINE long
#     judge_gnupghome            refuses a GNUPGHOME that gpg cannot write
#     canonical_tar EPOCH FOLDER ENTRY...
#                                the entries of FOLDER as a canonical tar,
#                                to standard output
#     judge_maintainer VALUE     refuses a maintainer that the packages'
#                                fields cannot take
#     record_settings RECORD     the settings that a release's record holds
#     release_settings FOLDER    those of the release in FOLDER, as -D
#                                options, into the array release_options
#     mounts_below FOLDER        the mount points at or below FOLDER
#     judge_apt_cache            refuses a SEQUENCE_LISTING_APT_CACHE that
#                                names no folder of this user's
#     sandbox_lacking            why the sandbox cannot be made here, and
#                                what would allow it; nothing where it can
#     processes                  every process, as "PID ARG..." lines
#     container_storage DIR [ENGINE-SETTING]...
#                                a storage and configuration for buildah
#                                and podman in DIR, which they alone read
#     read_checksums SHA256SUMS  its lines, judged, into checksum_names,
#                                checksum_sums and checksum_lines
#     checksums SHA256SUMS       its sums as "SUM  NAME" lines, by name
#     release_name SHA256SUMS    sequence-listing-VERSION, as it names it
#     same_files A B WHAT        whether folders A and B hold the same
#                                files, byte for byte (but A's *.asc
#                                signatures), showing how any differ
#     release_complete FOLDER FROM
#                                says, before FROM is renamed onto FOLDER,
#                                that the result is whole once it has
#                                been, so that an interruption from then
#                                on says so and undoes only the rest
#     choose_workflows [PATTERN...]
#                                the workflow presets that match, or all,
#                                into the array chosen; a pattern that
#                                matches none is an error; those whose
#                                architecture this Debian lacks are left
#                                out, named, or refused where named alone
#     target_rows COLUMN...      those columns of each row of the table of
#                                Linux targets, tab-separated
#     readme_line PATTERN WHAT   the README's one line that is PATTERN
#     throwaway_key FOLDER NAME PUBLIC
#                                a signing key in a keyring of its own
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
# The standard error that the script was started with, where an
# interruption and its cleanup are said: a signal that comes while a
# function's or a block's output goes into a log runs the trap with that
# log as standard error, and the log may be among what the cleanup
# removes.  A script started with standard error closed says nothing.
if ! exec {script_stderr}>&2; then
	script_stderr=
fi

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
	if [ -n "$script_stderr" ]; then
		exec 2>&"$script_stderr"
	fi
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
# In the sandbox, whose TMPDIR goes with it whole, a folder of the script's
# own needs no removal of its own; a script that works without one, as
# signatures.sh does, removes it as it ends.  The removal is registered
# before mkdir makes the folder, and taken back where another has taken the
# name, so that it removes this one folder and nothing else.
# shellcheck disable=SC2120
temp_dir()
{
	local name
	name=$(mktemp -u -- "${1:-${TMPDIR:-/tmp}}/$script.XXXXXXXXXX")
	name=$(absolute "$name")
	[ -n "$sandbox_root" ] || on_exit remove_sandbox "$name"
	if ! mkdir -m 700 -- "$name"; then
		[ -n "$sandbox_root" ] || unset 'cleanups[-1]'
		echo "$script: could not make a folder of its own in ${1:-${TMPDIR:-/tmp}}" >&2
		return 1
	fi
	# shellcheck disable=SC2034
	temp=$name
}

# The sandbox.  A script that makes things on the machine calls sandbox
# first, once it has judged its arguments.  The script then runs again in
# namespaces of its own, made by util-linux's unshare: a pid namespace,
# whose processes the kernel ends when the script, its first process,
# ends, whatever session or signal mask they chose; a mount namespace,
# whose mounts end with it; and empty /tmp, /var/tmp and /dev/shm of its
# own, the folders of one work folder made in the caller's TMPDIR (or
# /var/tmp, which is on disk), which goes when the sandbox has ended.  As
# another user than root it is a user namespace too, in which the user is
# root, with the user's subordinate ids where /etc/subuid and /etc/subgid
# give them.  The caller's paths stay the caller's: the checkout, the
# folder it is run from, HOME, GNUPGHOME, the folders of PATH and each
# --path that lies in /tmp, /var/tmp or /dev/shm is mounted again where it
# lies.  What crosses out is the folder that --output names: it is judged
# before anything is built, made beside its name, filled in the sandbox
# and renamed into place once the script has passed; on any other way out
# it goes again.
# With --output-in, the folder is made in PARENT, and the script names it
# with output_name once it knows the name.
sandbox_root=
sandbox_user=()
output=

# sandbox_advice: what would let this machine make the sandbox's
# namespaces, for the user that runs the script, on a line.
sandbox_advice()
{
	if [ "$(id -u)" -ne 0 ]; then
		echo "as $(id -un) it needs user namespaces, which Ubuntu restricts by default" \
		    "(sysctl kernel.apparmor_restrict_unprivileged_userns=0 allows them) and which" \
		    "user.max_user_namespaces=0 or kernel.unprivileged_userns_clone=0 turn off;" \
		    "or run it as root"
	elif command -v mountpoint >/dev/null && ! mountpoint -q /; then
		# A mount made below a root that is no mount point could reach the
		# machine's own mounts, so unshare refuses to make it private.
		echo "its / is no mount point, as in a chroot made of a plain folder; make the" \
		    "folder a mount point of its own before entering it, as" \
		    "mount --bind DIR DIR && chroot DIR does"
	else
		echo "as root it needs mount and pid namespaces, which a container's policy may" \
		    "refuse (Docker's defaults do: run the container with --privileged, or with" \
		    "--cap-add SYS_ADMIN --security-opt seccomp=unconfined --security-opt" \
		    "apparmor=unconfined)"
	fi
}

# sandbox_lacking: why the sandbox's namespaces cannot be made here, in
# unshare's words, then what would allow them, a line each; nothing where
# they can be made.  Tests that need a sandbox skip with this reason.
sandbox_lacking()
{
	local said
	sandbox_namespaces
	said=$(unshare "${sandbox_user[@]}" --mount --pid --fork --mount-proc \
	    --propagation private true 2>&1) && return 0
	printf '%s\n' "${said:-unshare failed, and said nothing}"
	sandbox_advice
}

# sandbox_refused WHY: the script cannot isolate itself, and stops.
sandbox_refused()
{
	echo "$script: cannot make the namespaces that it works in: $1" >&2
	echo "$script: $(sandbox_advice)" >&2
	echo "$script: it does not run outside them" >&2
	exit 1
}

# The namespaces' options for unshare, into sandbox_user for another user
# than root: root in them, with the subordinate ids where there are some.
sandbox_namespaces()
{
	local name first count
	[ "$(id -u)" -ne 0 ] || return 0
	sandbox_user=(--user --map-root-user)
	name=$(id -un)
	# shellcheck disable=SC2034
	if IFS=: read -r _ first count < <(grep -m 1 "^$name:" /etc/subuid 2>/dev/null) &&
	    command -v newuidmap >/dev/null; then
		sandbox_user+=("--map-users=$first,1,$count")
		IFS=: read -r _ first count < <(grep -m 1 "^$name:" /etc/subgid 2>/dev/null) ||
		    sandbox_refused "$name has subordinate uids in /etc/subuid but no gids in /etc/subgid"
		sandbox_user+=("--map-groups=$first,1,$count")
	fi
}

# mounts_below FOLDER: the mount points, in this mount namespace, at or
# below FOLDER, a line each; mountinfo writes a space, tab, line feed and
# backslash in octal, which this reads back.
mounts_below()
{
	TOP=$1 LC_ALL=C.UTF-8 awk '{
		point = $5
		gsub(/\\040/, " ", point); gsub(/\\011/, "\t", point); gsub(/\\012/, "\n", point)
		gsub(/\\134/, "\\", point)
		if (point == ENVIRON["TOP"] || index(point, ENVIRON["TOP"] "/") == 1) print point
	    }' /proc/self/mountinfo
}

# processes: every process that this pid namespace shows, but this shell
# and the subshell that runs it, a "PID ARG..." line each, its arguments joined by spaces; one that ends
# while it looks is none.
processes()
{
	local file pid
	local -a argv
	for file in /proc/[0-9]*/cmdline; do
		pid=${file#/proc/}
		pid=${pid%/cmdline}
		if [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ]; then
			continue
		fi
		mapfile -d '' -t argv 2>/dev/null <"$file" || continue
		[ "${#argv[@]}" -gt 0 ] || continue
		echo "$pid ${argv[*]}"
	done
}

# The work folder goes once nothing is mounted in it, which the sandbox's
# end ensures; a folder that still holds a mount is left, so that nothing
# is removed through it.  What another user cannot remove, as the files
# that ran as a subordinate id made, it removes as root of a user
# namespace like the sandbox's.
remove_sandbox()
{
	local mounted
	[ -e "$1" ] || [ -L "$1" ] || return 0
	if [ -L "$1" ] || [ ! -d "$1" ] || [ ! -O "$1" ]; then
		echo "$script: leaving $1 alone: it is no longer the folder that it made" >&2
		return 1
	fi
	mounted=$(mounts_below "$1")
	if [ -n "$mounted" ]; then
		echo "$script: leaving $1, since something is mounted in it: $mounted" >&2
		return 1
	fi
	# No bare return here: in a signal's trap, it would return the status
	# of what the signal cut short rather than rm's.
	if [ "${#sandbox_user[@]}" -eq 0 ]; then
		rm -rf -- "$1"
	else
		# What rm cannot remove as the user, root of a user namespace
		# can; and where that cannot either, rm says what it could not.
		rm -rf -- "$1" 2>/dev/null || unshare "${sandbox_user[@]}" rm -rf -- "$1"
	fi
}

# remove_staging FOLDER: the staging folder, where it is still a folder,
# and the folders made above the output, where they are empty.
sandbox_parents=()
remove_staging()
{
	local index
	remove_sandbox "$1"
	# The deepest first, so that each is empty when its turn comes.
	for ((index = ${#sandbox_parents[@]} - 1; index >= 0; index--)); do
		[ ! -d "${sandbox_parents[index]}" ] ||
		    rmdir --ignore-fail-on-non-empty -- "${sandbox_parents[index]}"
	done
}

# sandbox_staging PARENT: a new folder in PARENT, into $staging, and
# PARENT's missing folders; the removal of each is registered before it is
# made, so that a signal as mkdir ends leaves none of them.
sandbox_staging()
{
	local parent=$1 made
	while [ ! -d "$parent" ]; do
		sandbox_parents=("$parent" "${sandbox_parents[@]}")
		parent=$(dirname -- "$parent")
	done
	staging=$(mktemp -u -- "$1/$script.XXXXXXXXXX")
	on_exit remove_staging "$staging"
	for made in "${sandbox_parents[@]}"; do
		mkdir -- "$made"
	done
	# A name that another has taken since is that one's to keep.
	if ! mkdir -m 755 -- "$staging"; then
		cleanups[-1]=$(printf '%q ' remove_staging '')
		echo "$script: could not make a folder of its own in $1" >&2
		exit 1
	fi
}

# sandbox_binds: the caller's paths that lie in the folders that the
# sandbox makes its own, each from /, NUL-ended, without those that lie in
# another of them, which comes along with it.
sandbox_binds()
{
	local path real private
	for path in "$@"; do
		if [ -z "$path" ] || [ ! -e "$path" ]; then
			continue
		fi
		real=$(realpath -e -- "$path")
		for private in /tmp /var/tmp /dev/shm; do
			private=$(realpath -e -- "$private" 2>/dev/null) || continue
			[[ $real == "$private"/?* ]] || continue
			printf '%s\0' "$real"
		done
	done | LC_ALL=C sort -z -u | awk -v RS='\0' -v ORS='\0' '
	    { for (i = 1; i <= count; i++) if (index($0, kept[i] "/") == 1) next
	      kept[++count] = $0; print }'
}

# sandbox_inside: the first process of the sandbox makes its folders: the
# caller's paths mounted again, then the work folder's tmp, var-tmp and shm
# over /tmp, /var/tmp and /dev/shm.
sandbox_inside()
{
	local work=$SEQUENCE_LISTING_SANDBOX from=$PWD path private folder target mode
	unset SEQUENCE_LISTING_SANDBOX
	# The scripts that call sandbox read it.
	# shellcheck disable=SC2034
	output=${SEQUENCE_LISTING_OUTPUT-}
	unset SEQUENCE_LISTING_OUTPUT
	# From within the work folder, which the mounts may hide from its name.
	cd -- "$work"
	mkdir -m 1777 tmp var-tmp shm
	while IFS= read -r -d '' path; do
		mode=${path:0:1}
		path=${path:1}
		for private in /tmp:tmp /var/tmp:var-tmp /dev/shm:shm; do
			folder=$(realpath -e -- "${private%%:*}" 2>/dev/null) || continue
			[[ $path == "$folder"/?* ]] || continue
			target=${private#*:}/${path#"$folder"/}
			if [ -d "$path" ]; then
				mkdir -p -- "$target"
			else
				mkdir -p -- "$(dirname -- "$target")"
				: >"$target"
			fi
			# With what is mounted below it, as the caller sees it; and
			# a path that the caller cannot write stays so, as a bind
			# mount of a read-only one would not.
			mount --rbind -- "$path" "$target"
			[ "$mode" = w ] || mount -o remount,bind,ro -- "$target"
		done
	done <binds
	# mount would name a folder by its path, which a caller's folder above
	# the work folder, mounted again in tmp, gives again once tmp is over
	# /tmp, without what is mounted below it; the kernel resolves the
	# names from the work folder itself.
	mount --no-canonicalize --rbind -- tmp /tmp
	mount --no-canonicalize --rbind -- var-tmp /var/tmp
	[ ! -d /dev/shm ] || mount --no-canonicalize --rbind -- shm /dev/shm
	cd -- "$from"
	export TMPDIR=/tmp
	sandbox_root=yes
}

# output_name NAME: the folder in --output-in's PARENT that $output
# becomes, judged as --output's is; the sandbox puts it into place.
output_name()
{
	check_folder "$sandbox_what" "$1"
	printf '%s' "$1" >"/proc/self/fd/$SEQUENCE_LISTING_NAME_FD"
}

sandbox_got=
sandbox_inner=
sandbox_forward()
{
	sandbox_got=$1
	[ -z "$sandbox_inner" ] || kill -s "$1" "$sandbox_inner" 2>/dev/null || true
}

# sandbox_ended PID: whether the process has ended, as a zombie has.
sandbox_ended()
{
	local stat
	read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
	[[ ${stat##*) } == Z* ]]
}

sandbox()
{
	local out='' parent='' status work self signal said name_fd tool
	local -a paths=() folders
	sandbox_what=
	while [ "$1" != -- ]; do
		case $1 in
		--output) sandbox_what=$2 out=$3 && shift 3 ;;
		--output-in) sandbox_what=$2 parent=$3 && shift 3 ;;
		--path) paths+=("$2") && shift 2 ;;
		*) echo "$script: sandbox takes no $1" >&2 && exit 2 ;;
		esac
	done
	shift
	# In the sandbox, which the script's first line made its own.
	[ -z "$sandbox_root" ] || return 0
	for tool in unshare:util-linux mount:mount realpath:coreutils; do
		command -v "${tool%:*}" >/dev/null ||
		    sandbox_refused "it has no ${tool%:*}, which Debian's ${tool#*:} holds"
	done
	sandbox_namespaces
	said=$(sandbox_lacking)
	[ -z "$said" ] || sandbox_refused "${said%%$'\n'*}"
	[ -z "$out" ] || check_folder "$sandbox_what" "$out"
	if [ -n "${SEQUENCE_LISTING_APT_CACHE-}" ]; then
		judge_apt_cache
		paths+=("$SEQUENCE_LISTING_APT_CACHE")
	fi
	work=$(mktemp -u -- "${TMPDIR:-/var/tmp}/$script.XXXXXXXXXX")
	on_exit remove_sandbox "$work"
	if ! mkdir -m 700 -- "$work"; then
		unset 'cleanups[-1]'
		echo "$script: could not make its work folder in ${TMPDIR:-/var/tmp}" >&2
		exit 1
	fi
	staging=
	[ -z "$out" ] || sandbox_staging "$(dirname -- "$out")"
	[ -z "$parent" ] || sandbox_staging "$parent"
	self=$(absolute "$0")
	IFS=: read -ra folders <<<"$PATH"
	# Every script lies one folder below the checkout's top.
	# Each path with whether the caller can write it, which only the
	# caller can say: root of the sandbox's user namespace writes what
	# the caller's modes forbid.
	sandbox_binds "$(dirname -- "$(dirname -- "$self")")" "$PWD" "${HOME-}" "${GNUPGHOME-}" \
	    "$staging" "${folders[@]}" "${paths[@]}" | while IFS= read -r -d '' path; do
		if [ -w "$path" ]; then
			printf 'w%s\0' "$path"
		else
			printf 'r%s\0' "$path"
		fi
	done >"$work/binds"
	exec {name_fd}>"$work/name"
	for signal in INT TERM HUP; do
		# shellcheck disable=SC2064
		trap "sandbox_forward $signal" "$signal"
	done
	trap '' PIPE
	# In the background, where this shell passes on a signal that it alone
	# gets, with standard input kept.  unshare, which blocks SIGINT and
	# SIGTERM as it waits, ignores SIGHUP and SIGPIPE too, so that only
	# SIGKILL ends it before the script in it; the script has them all at
	# their default, where a job started with & would have SIGINT ignored.
	env --ignore-signal=HUP,PIPE SEQUENCE_LISTING_SANDBOX="$work" \
	    SEQUENCE_LISTING_OUTPUT="$staging" SEQUENCE_LISTING_NAME_FD="$name_fd" \
	    unshare "${sandbox_user[@]}" --mount --pid --fork --mount-proc --propagation private \
	    -- env --default-signal=INT,TERM,HUP,PIPE "$BASH" "$self" "$@" <&0 &
	sandbox_pid=$!
	exec {name_fd}>&-
	status=
	while [ -z "$status" ]; do
		if [ -z "$sandbox_inner" ]; then
			read -r sandbox_inner _ 2>/dev/null \
			    <"/proc/$sandbox_pid/task/$sandbox_pid/children" || true
			[ -z "$sandbox_got" ] || sandbox_forward "$sandbox_got"
		fi
		wait "$sandbox_pid" && status=0 || status=$?
		# A signal cut the wait short, and the sandbox is still there.
		if [ "$status" -gt 128 ] && ! sandbox_ended "$sandbox_pid"; then
			status=
		fi
	done
	catch_signals
	if [ -n "$sandbox_got" ]; then
		# The script in it may have ended before the signal reached it.
		[ "$status" -gt 128 ] ||
		    echo "$script: interrupted by SIG$sandbox_got; undoing what it made" >&2
		echo "$script: its sandbox has ended, and its work folder goes" >&2
		[ "$status" -gt 128 ] || status=$((128 + $(kill -l "$sandbox_got")))
	fi
	if [ "$status" -eq 0 ] && [ -n "$staging" ]; then
		[ -n "$out" ] || out=$(cat -- "$work/name")
		if [ -z "$out" ]; then
			echo "$script: it named no folder for $sandbox_what" >&2
			exit 1
		fi
		check_folder "$sandbox_what" "$out"
		release_complete "$out" "$staging"
		mv -T -- "$staging" "$out"
	fi
	exit "$status"
}

# judge_apt_cache: SEQUENCE_LISTING_APT_CACHE, where it is set, names the
# cache of packages that Debian roots share (tools/root.sh): a folder by
# its absolute path, no link, which this user owns and writes and no one
# else may write in; otherwise the script stops before it makes anything.
judge_apt_cache()
{
	local cache=$SEQUENCE_LISTING_APT_CACHE why=
	if [[ $cache != /* ]]; then
		why="it is no absolute path"
	elif [ -L "$cache" ] || [ ! -d "$cache" ]; then
		why="it is no folder"
	elif [ ! -O "$cache" ] || [ ! -w "$cache" ]; then
		why="$(id -un) does not own it or cannot write in it"
	elif [ -n "$(find "$cache" -maxdepth 0 -perm /022)" ]; then
		why="others may write in it"
	fi
	if [ -n "$why" ]; then
		echo "$script: SEQUENCE_LISTING_APT_CACHE is '$cache', the packages' cache of" \
		    "Debian roots, but $why" >&2
		exit 2
	fi
}

# host_root: whether the script is the machine's root, rather than root
# of a user namespace alone, as another user is in the sandbox.
host_root()
{
	local inside outside
	[ "$(id -u)" -eq 0 ] || return 1
	read -r inside outside _ </proc/self/uid_map
	[ "$inside:$outside" = 0:0 ]
}

test_user=
sandbox_etc=

# The sandbox's own /etc: an overlay on the machine's, whose changes go
# with the sandbox.  It is made only where a script needs it, once
# tools/need.sh has installed what it needs, whose changes to /etc are the
# machine's.
private_etc()
{
	mkdir -p /tmp/sandbox-etc/changes /tmp/sandbox-etc/work
	mount -t overlay overlay \
	    -o lowerdir=/etc,upperdir=/tmp/sandbox-etc/changes,workdir=/tmp/sandbox-etc/work /etc
}

# The user exists only in the sandbox, which no process outlives, so that
# its name and uid are the sandbox's alone; --no-log-init keeps it out of
# the machine's lastlog and faillog.
add_test_user()
{
	local name
	if [ -z "$sandbox_root" ]; then
		echo "$script: add_test_user needs the sandbox" >&2
		exit 2
	fi
	# Its own even where the sandbox is in another's, whose /etc is private
	# already, so that its user is in neither.
	[ -n "$sandbox_etc" ] || private_etc
	sandbox_etc=yes
	name=sequence-listing-test-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
	echo "$script: adding the user $name, without a home, to its sandbox's /etc"
	useradd --no-create-home --no-log-init --shell /bin/sh "$name"
	# shellcheck disable=SC2034
	test_user=$name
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
		# The item is the current one before its header is out, so that a
		# signal that the header prompts finds it interrupted, not unrun.
		each_current=$index
		printf '\n=== %s: %s (at %d s)\n' "$script" "${each_items[index]}" "$SECONDS"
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

# bounded FILE BYTES LINE: refuses, naming it, FILE, something given to
# the script to read, unless it is a regular file (a pipe could hold the
# script forever) of at most BYTES bytes, each line at most LINE bytes
# long, as no real one is longer, so that no loop of the shell's runs long
# over it.
bounded()
{
	local size long
	if [ ! -f "$1" ]; then
		echo "$script: $1 is not a regular file" >&2
		return 1
	fi
	size=$(stat -c %s -- "$1")
	if [ "$size" -gt "$2" ]; then
		echo "$script: $1 holds $size bytes, more than the $2 that any real one could" >&2
		return 1
	fi
	long=$(LC_ALL=C awk -v limit="$3" 'length($0) > limit { print NR; exit }' "$1")
	if [ -n "$long" ]; then
		echo "$script: line $long of $1 is longer than the $3 bytes that any real one could be" >&2
		return 1
	fi
}

# read_checksums FILE: the lines of FILE, a SHA256SUMS, into checksum_names,
# checksum_sums and checksum_lines, in their order, where every line is one
# that sha256sum -c --strict reads as a checksum and a file of its folder:
# a lowercase SHA-256, a space, a space or '*', and a plain name, with no
# slash, so nothing outside the folder, and not "-", which it reads from
# standard input.  A carriage return before the line feed is dropped, as
# sha256sum drops it.  A line that begins with a backslash, whose name
# sha256sum unescapes, has no checksum first.  Each line that is not is
# named, and it fails.
checksum_names=()
checksum_sums=()
checksum_lines=()
read_checksums()
{
	local line number=0 bad='' why file nul=0
	checksum_names=()
	checksum_sums=()
	checksum_lines=()
	# A release lists a few dozen files; nothing bigger is read line by
	# line.
	bounded "$1" 1048576 4096 || return
	LC_ALL=C grep -qaP '\x00' -- "$1" || nul=$?
	case $nul in
	0)
		echo "$script: $1 holds a NUL byte, which no line that sha256sum writes has" >&2
		return 1
		;;
	1) ;;
	*) return 1 ;;
	esac
	while IFS= read -r line || [ -n "$line" ]; do
		number=$((number + 1))
		line=${line%$'\r'}
		why=
		if [[ ! $line =~ ^([0123456789abcdef]{64})\ [\ *](.*)$ ]]; then
			why="is not a lowercase SHA-256, a space, a space or '*', and a name"
		else
			file=${BASH_REMATCH[2]}
			case $file in
			'') why="names no file" ;;
			-) why="names -, which sha256sum reads from standard input" ;;
			. | ..) why="names $file, which is a folder" ;;
			*/*) why="names $file, a path: only a file of the folder is read" ;;
			esac
		fi
		if [ -n "$why" ]; then
			echo "$script: line $number of $1 $why: ${line@Q}" >&2
			bad=yes
			continue
		fi
		checksum_names+=("$file")
		checksum_sums+=("${BASH_REMATCH[1]}")
		checksum_lines+=("$line")
	done <"$1"
	[ -z "$bad" ]
}

# checksums FILE: the checksums of FILE, a SHA256SUMS, as read_checksums
# reads them, a "SUM  NAME" line each, sorted by name, so that two lists
# of the same sums compare the same whichever of sha256sum's forms each
# was written in.
checksums()
{
	local index
	read_checksums "$1" || return
	for index in "${!checksum_names[@]}"; do
		printf '%s  %s\n' "${checksum_sums[index]}" "${checksum_names[index]}"
	done | LC_ALL=C sort -k 2
}

# release_name SHA256SUMS: the release's name, sequence-listing-VERSION,
# as the one record that SHA256SUMS lists names it.
release_name()
{
	local name names=()
	read_checksums "$1" || return
	for name in "${checksum_names[@]}"; do
		[[ $name != sequence-listing-*.buildinfo ]] || names+=("${name%.buildinfo}")
	done
	if [ "${#names[@]}" -ne 1 ]; then
		echo "$script: $1 names no single sequence-listing-VERSION.buildinfo" >&2
		return 1
	fi
	echo "${names[0]}"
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

# throwaway_key FOLDER NAME PUBLIC: a signing key of its own for NAME, in a
# new keyring FOLDER, which becomes GNUPGHOME, valid for a day, its public
# key written, armoured, into PUBLIC, and its fingerprint into
# throwaway_fingerprint.  FOLDER's path must be short, as gpg-agent's
# socket lies in it.
throwaway_key()
{
	mkdir -m 700 -- "$1"
	export GNUPGHOME=$1
	gpg --batch --quiet --passphrase '' --quick-gen-key "$2" ed25519 sign 1d
	throwaway_fingerprint=$(LC_ALL=C.UTF-8 gpg --batch --with-colons --list-keys -- "$2" |
	    sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
	gpg --batch --armor --export "$throwaway_fingerprint" >"$3"
}

# readme_line PATTERN WHAT: the one line of the checkout's README.md that is
# PATTERN, an extended regular expression for the whole line, which is the
# README's WHAT; an error where it has none or more than one.
readme_line()
{
	local readme lines
	readme=$(dirname -- "${BASH_SOURCE[0]}")/../README.md
	lines=$(grep -Ex -- "$1" "$readme") || [ "$?" -eq 1 ]
	if [ -z "$lines" ] || [ "$(printf '%s\n' "$lines" | wc -l)" -ne 1 ]; then
		echo "$script: README.md has no single line for $2, one that is '$1'" >&2
		return 1
	fi
	printf '%s\n' "$lines"
}

# presets KIND: the names of the presets of that kind, as CMake lists them.
presets()
{
	cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

# target_rows COLUMN...: the named columns of each row of the table of
# Linux targets, cmake/presets/targets.txt, a row a line, its fields
# separated by tabs; the columns are those that the header's last line
# names, the last taking the rest of the row.  A table that would be read
# wrongly (a row before that header, a column missing, a row too short, no
# row) is an error that says where.
target_rows()
{
	local table
	table=$(dirname -- "${BASH_SOURCE[0]}")/../cmake/presets/targets.txt
	LC_ALL=C.UTF-8 awk -v script="$script" -v wanted="$*" -v table=cmake/presets/targets.txt '
	function fail(message) {
		printf "%s: %s%s\n", script, table, message >"/dev/stderr"
		failed = 1
		exit 1
	}
	# The header is the last comment line that starts with the first
	# column, as the lines that describe each column do too.
	$1 == "#" && $2 == "preset" {
		delete column
		for (i = 2; i <= NF; i++)
			column[$i] = i - 1
		columns = NF - 1
		next
	}
	/^[ \t]*#/ || NF == 0 { next }
	!rows {
		if (!columns)
			fail(":" NR ": a row before the header that names the columns")
		count = split(wanted, names, " ")
		for (i = 1; i <= count; i++)
			if (!(names[i] in column))
				fail(": its header names no column " names[i])
	}
	{
		if (NF < columns)
			fail(":" NR ": " NF " fields, fewer than the " columns " columns")
		line = ""
		for (i = 1; i <= count; i++) {
			field = $(column[names[i]])
			if (column[names[i]] == columns) {
				field = $0
				for (j = 1; j < columns; j++)
					sub(/^[ \t]*[^ \t]+[ \t]+/, "", field)
			}
			line = line (i > 1 ? "\t" : "") field
		}
		print line
		rows++
	}
	END {
		if (!failed && !rows)
			fail(" has no row")
	}' "$table"
}

# debian_codename: the codename of the Debian release that this system is,
# as /etc/os-release names it; nothing on another system.
debian_codename()
{
	local codename
	[ -r /etc/os-release ] || return 0
	codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME-}")
	printf '%s\n' "$codename"
}

# lacking_here PRESET: where PRESET is a Linux target whose architecture
# this Debian release's archive lacks, as the table of targets says, a
# line that says so; nothing otherwise.
lacking_here()
{
	local codename preset debian lacking
	codename=$(debian_codename)
	[ -n "$codename" ] || return 0
	while IFS=$'\t' read -r preset debian lacking; do
		[ "$preset" = "$1" ] || continue
		[[ ,$lacking, == *,"$codename",* ]] || return 0
		echo "Debian $codename has no packages of $debian, which $preset needs," \
		    "as cmake/presets/targets.txt says"
		return 0
	done < <(target_rows preset debian lacking)
}

chosen=()
# choose_workflows: the presets matched, as its header says; where this
# Debian lacks what one needs, a preset that a pattern or none matched is
# left out, saying why, and one named is refused.
choose_workflows()
{
	local workflows configures pattern preset matched why
	local -a matches=()
	workflows=$(presets workflow)
	if [ "$#" -eq 0 ]; then
		mapfile -t matches <<<"$workflows"
	fi
	configures=$(presets configure)
	for pattern in "$@"; do
		matched=
		while IFS= read -r preset; do
			# shellcheck disable=SC2053
			if [[ $preset == $pattern ]]; then
				matched=yes
				[[ " ${matches[*]} " == *" $preset "* ]] || matches+=("$preset")
			fi
		done <<<"$workflows"
		if [ -n "$matched" ]; then
			# A preset named by its own name is one that the caller
			# wants, which no other can stand for.
			why=
			if grep -qxF -- "$pattern" <<<"$workflows"; then
				why=$(lacking_here "$pattern")
			fi
			if [ -n "$why" ]; then
				echo "$script: $why; so it cannot run here" >&2
				exit 1
			fi
			continue
		fi
		if grep -qxF -- "$pattern" <<<"$configures"; then
			echo "$script: $pattern is a configure preset with no workflow, so it has" \
			    "no tests of its own to run" >&2
		else
			echo "$script: no workflow preset matches '$pattern'" >&2
		fi
		echo "$script: the workflow presets are: ${workflows//$'\n'/ }" >&2
		exit 2
	done
	for preset in "${matches[@]}"; do
		why=$(lacking_here "$preset")
		if [ -n "$why" ]; then
			echo "$script: leaving out $preset: $why"
		else
			chosen+=("$preset")
		fi
	done
	if [ "${#chosen[@]}" -eq 0 ]; then
		echo "$script: none of the workflow presets chosen can run here" >&2
		exit 1
	fi
}

# The script's run in its sandbox makes the sandbox's folders its own as it
# starts, before any line of the script's, so that what the script does
# before it calls sandbox, as judging what it is given, lies in them too.
if [ -n "${SEQUENCE_LISTING_SANDBOX-}" ] && [ "$$" -eq 1 ]; then
	sandbox_inside
fi

# need_root WHY: the script goes on as root alone; WHY says what root does
# for it.
need_root()
{
	if [ "$(id -u)" -ne 0 ]; then
		echo "$script: run it as root, $1" >&2
		exit 1
	fi
}

# same_files A B WHAT: whether folders A and B hold the same files, byte
# for byte, but for A's OpenPGP signatures, which B need not have; where
# they do not, it names the files that one holds alone, and diffoscope
# shows each that differs.
same_files()
{
	local file differ=0 status
	if ! diff <(cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name '*.asc' | LC_ALL=C sort) \
	    <(cd "$2" && find . -mindepth 1 -maxdepth 1 ! -name '*.asc' | LC_ALL=C sort) >&2; then
		echo "$script: $3: the folders hold different files" >&2
		differ=1
	fi
	for file in "$1"/*; do
		if [[ $file = *.asc ]] || [ ! -f "$2/${file##*/}" ] ||
		    cmp -s -- "$file" "$2/${file##*/}"; then
			continue
		fi
		differ=1
		echo "$script: $3: ${file##*/} differs" >&2
		if command -v diffoscope >/dev/null; then
			status=0
			diffoscope --text - "$file" "$2/${file##*/}" >&2 || status=$?
			[ "$status" -le 1 ] || echo "$script: diffoscope failed, with status $status" >&2
		fi
	done
	if [ "$differ" -eq 0 ]; then
		echo "$script: $3: the same bytes"
	fi
	return "$differ"
}

# container_storage DIR [ENGINE-SETTING]...: a container storage of its
# own in DIR, for buildah and podman, with their configuration, each
# ENGINE-SETTING a line of its [engine] table, and the environment that
# has them read those alone, none of the machine's or the user's; as
# root they keep a cache in /var/lib and a lock in /var/cache whatever
# they are told, for which DIR/var-lib and DIR/var-cache are there to be
# mounted in a namespace of the caller's.
container_storage()
{
	local dir=$1
	shift
	mkdir -p -- "$dir/storage" "$dir/run" "$dir/tmp" "$dir/cni" "$dir/var-lib" "$dir/var-cache"
	printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' \
	    "$dir/storage" "$dir/run" >"$dir/storage.conf"
	{
		echo '[engine]'
		[ "$#" -eq 0 ] || printf '%s\n' "$@"
		# Its network configuration, which it locks even where nothing
		# runs.
		printf 'image_copy_tmp_dir = "%s"\n[network]\nnetwork_config_dir = "%s"\n' \
		    "$dir/tmp" "$dir/cni"
	} >"$dir/containers.conf"
	: >"$dir/registries.conf"
	echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$dir/policy.json"
	export CONTAINERS_STORAGE_CONF=$dir/storage.conf CONTAINERS_CONF=$dir/containers.conf
	export CONTAINERS_REGISTRIES_CONF=$dir/registries.conf TMPDIR=$dir/tmp XDG_RUNTIME_DIR=$dir/run
	export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
}

# record_settings RECORD: the settings that a release was made with, as
# tools/record.sh writes them into its record's Release-Settings field, a
# NAME=VALUE line each, each indented by one space there; nothing where
# the field is missing.  The caller judges them.
record_settings()
{
	LC_ALL=C.UTF-8 awk '
		/^[^ \t]/ { inside = /^Release-Settings:/; next }
		inside { sub(/^[ \t]/, ""); if ($0 != "") print }' "$1"
}

# release_settings FOLDER: the settings that the record of the release in
# FOLDER holds, as the -D options that make the release, and configure its
# presets, as it was made, into the array release_options.
release_settings()
{
	local name setting
	name=$(release_name "$1/SHA256SUMS")
	release_options=()
	while IFS= read -r setting; do
		release_options+=(-D "$setting")
	done < <(record_settings "$1/$name.buildinfo")
}

# judge_maintainer VALUE: refuses, with status 2, a maintainer that
# Debian's Maintainer field and changelog trailer, and rpm's Packager, do
# not take: one line, "Name <address>", or none, for the default.
judge_maintainer()
{
	case $1 in
	*$'\n'*)
		echo "$script: SEQUENCE_LISTING_MAINTAINER holds a line break" >&2
		exit 2
		;;
	'' | ?*' <'*@*'>') ;;
	*)
		echo "$script: SEQUENCE_LISTING_MAINTAINER must read 'Name <address>', as Debian's" \
		    "Maintainer field and rpm's Packager take it, not '$1'" >&2
		exit 2
		;;
	esac
}

# judge_gnupghome: refuses GNUPGHOME, or ~/.gnupg, where it is there and
# gpg cannot write in it, as gpg writes its lock and trust database there
# to sign.  It is judged as the caller, outside the sandbox, whose root of
# a user namespace could write what the caller's modes forbid.
judge_gnupghome()
{
	local home=${GNUPGHOME:-${HOME:-}/.gnupg}
	if [ -e "$home" ] && { [ ! -d "$home" ] || [ ! -w "$home" ]; }; then
		echo "$script: gpg cannot write in GNUPGHOME, $home, so it cannot sign" >&2
		exit 1
	fi
}

# canonical_tar EPOCH FOLDER ENTRY...: the entries of FOLDER as a tar, on
# standard output, whose bytes depend on what they hold alone, as CPack's
# archives' do (cmake/canonical.cmake): sorted, owned by root, dated EPOCH,
# folders and programs 0755 and other files 0644, whatever the umask.
canonical_tar()
{
	local epoch=$1 folder=$2
	shift 2
	tar -C "$folder" --sort=name --format=gnu --mtime="@$epoch" --owner=root:0 --group=root:0 \
	    --mode=u=rwX,go=rX -cf - -- "$@"
}
