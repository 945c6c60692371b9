#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks what tools/lib.sh promises the scripts, each case a small script of
# its own that sources it:
#
#     tests/lib_test.sh [CASE...]
#
# The sandbox ends with its script, however the script ends: by exit 0, by
# a failure, by SIGINT, SIGTERM or SIGHUP to its process group or to it
# alone, or by SIGPIPE when its reader goes away, it exits with the status
# that says so, and its daemon in a session of its own that ignores
# SIGTERM, its files in /tmp, /var/tmp and /dev/shm and its tmpfs are gone
# from the machine, while TMPDIR holds what it held, an entry named like
# the script's own included (leftovers); a reader that goes away, of
# standard output or of both streams, ends it by SIGPIPE, its cleanup
# runs, and its work folder in TMPDIR goes (reader).  The caller's paths
# stay the caller's: its PWD and a --path in /tmp are seen, and nothing
# else there; --output's folder arrives whole once the script has passed,
# and nothing of it on a failure; a link left in the sandbox is not
# followed when it goes (paths), also where the caller's folder in /tmp
# holds its TMPDIR and the checkout lies in /var/tmp (nested).  Two sandboxes at once see only their own
# /tmp, /var/tmp and /dev/shm (together).  Where unshare fails, the script
# says so and runs nothing (refused).  A step of run_each stops at its
# failing command, and run_each as a condition is refused (strict); Ctrl-C
# ends its step at once, and the sandbox goes with no failed undo (ctrl_c);
# an interruption after release_complete says that the result stays
# (complete); one that comes while a function's output goes into a log is
# said on the script's standard error (logged).  As the machine's root, the test users of two sandboxes at
# once exist in each and never in the machine's /etc (users); as another
# user that case is skipped, saying so, and so are those that need user
# namespaces where the user cannot make them.  same_files tells folders
# of the same bytes from folders that differ (same), and checksums reads
# each of sha256sum's forms as the same sums (sums).
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
lib=$(realpath "$(dirname "$0")/../tools/lib.sh")

# The checks of what is mounted read /proc/self/mountinfo, which escapes a
# space in a path.
check_tmpdir "which the checks of what is mounted in a folder cannot read"

temp_dir
work=$(realpath -e -- "$temp")
# The cases' TMPDIR, whose entries each case checks.
mkdir "$work/tmp"

# script NAME: a script that sources lib.sh and then runs the body that
# standard input holds, in a folder of $work, as the project's scripts lie
# in a folder of the checkout, whose top their sandbox holds.
mkdir "$work/tools"
script()
{
	{
		printf '#!/bin/bash\n. %q\n' "$lib"
		cat
	} >"$work/tools/$1.sh"
}

# run NAME ARG...: the case's script in the foreground, in a session of its
# own and with the signals at their default, as from a terminal, with the
# cases' TMPDIR.
run()
{
	local name=$1
	shift
	TMPDIR=$work/tmp env --default-signal=INT,TERM,HUP,PIPE \
	    setsid --wait bash "$work/tools/$name.sh" "$@"
}

# start NAME OUT ARG...: the case's script as run runs it, in the
# background, with its output in OUT, and its process id, which is its
# process group's and session's too, in $pid.  A job started with & has
# SIGINT ignored, which no trap of the script's own undoes, so env sets it
# back to its default.
pid=
start()
{
	local name=$1 out=$2
	shift 2
	TMPDIR=$work/tmp env --default-signal=INT,TERM,HUP,PIPE \
	    setsid bash "$work/tools/$name.sh" "$@" >"$out" 2>&1 &
	pid=$!
	on_exit end_group "$pid"
}

# end_group PGID: what is left of a process group that a case started
# goes, where it is still there.
end_group()
{
	if kill -0 "$1" 2>/dev/null; then
		kill -s KILL -- "-$1"
	fi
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

# await FILE PID OUT: waits, for 20 s at most, for the script PID to make
# FILE, which says that it has come so far; a script that ends first
# fails, and so does one that takes longer, each showing OUT, its output.
await()
{
	local tries
	for ((tries = 0; tries < 400; tries++)); do
		[ ! -e "$1" ] || return 0
		kill -0 "$2" 2>/dev/null || fail "the script ended before it made $1: $(cat "$3")"
		sleep 0.05
	done
	fail "the script did not make $1 in 20 s: $(cat "$3")"
}

# finish PID: waits, for 20 s at most, for the script PID that start
# started to end, and puts its status in $status; one that has not ended
# by then fails, and its process group ends.
status=
finish()
{
	local tries
	for ((tries = 0; tries < 400; tries++)); do
		kill -0 "$1" 2>/dev/null || break
		sleep 0.05
	done
	if kill -0 "$1" 2>/dev/null; then
		end_group "$1"
		fail "the script did not end in 20 s"
	fi
	status=0
	wait "$1" || status=$?
}

# tmp_state: each entry of the cases' TMPDIR with its type, modes, size
# and time of change, so that an entry left, removed or touched shows.
tmp_state()
{
	(cd -- "$work/tmp" && LC_ALL=C.UTF-8 find . -mindepth 1 -printf '%p %y %m %s %T@\n') |
	    LC_ALL=C.UTF-8 sort
}

# tmp_unchanged WHAT BEFORE: that the cases' TMPDIR holds what tmp_state
# gave before.
tmp_unchanged()
{
	local after
	after=$(tmp_state)
	[ "$after" = "$2" ] ||
	    fail "$1: TMPDIR changed; it held:"$'\n'"$2"$'\n'"and now holds:"$'\n'"$after"
}

# namespaces CASE: whether the case can make the sandbox's namespaces, as
# lib.sh's sandbox_lacking judges it; where it cannot, the case says that
# it is skipped and why, which the test's status says too.
namespaces()
{
	local said
	said=$(sandbox_lacking)
	[ -n "$said" ] || return 0
	if [ -s "$work/skipped" ]; then
		echo "lib_test.sh: $1: skipped, since the sandbox cannot be made here, as above"
	else
		echo "lib_test.sh: $1: skipped, since the sandbox cannot be made here: ${said//$'\n'/; }"
	fi
	echo "$1" >>"$work/skipped"
	return 1
}

# daemons MARKER: the process ids, on the whole machine, of the processes
# whose command line is "sleep 1000.MARKER", as a case's daemon's is.
daemons()
{
	processes | LC_ALL=C.UTF-8 awk -v wanted="sleep 1000.$1" '{
		pid = $1
		sub(/^[0-9]+ /, "")
		if ($0 == wanted) print pid
	}'
}

# leaked MARKER: what a case's script, given MARKER, left on the machine
# outside its sandbox, but for its daemon: its files in /tmp, /var/tmp and
# /dev/shm, and its tmpfs, a line each.
leaked()
{
	local folder mountinfo
	for folder in /tmp /var/tmp /dev/shm; do
		[ ! -e "$folder/lib-test-$1" ] || echo "$folder/lib-test-$1"
	done
	mountinfo=$(</proc/self/mountinfo)
	[[ $mountinfo != *"lib-test-$1"* ]] || echo "its tmpfs, mounted"
}

# undo_leaked MARKER: what the case's script left outside its sandbox,
# where a broken sandbox let it, goes: its daemons, by the process ids
# that its marker finds, and its files, each by its own name.
undo_leaked()
{
	local pid folder
	for pid in $(daemons "$1"); do
		# One that has ended since needs nothing more.
		kill -s KILL "$pid" 2>/dev/null || [ ! -e "/proc/$pid" ]
	done
	for folder in /tmp /var/tmp /dev/shm; do
		if [ -f "$folder/lib-test-$1" ] && [ ! -L "$folder/lib-test-$1" ]; then
			rm -- "$folder/lib-test-$1"
		fi
	done
}

# A script that leaves behind what a bad tool would, ended each way that a
# script ends; its daemon is in a session of its own, where a signal to
# the script's process group misses it, and ignores SIGTERM.  Each ending
# is how it ends and the status that it must end with: "go" tells the
# script to exit 0 or fail, or to write to a reader that goes away;
# "group" signals its process group, as a terminal does, and "alone" the
# script alone.
case_leftovers()
{
	local index how expected marker talk before reader said
	local -a endings=(
	    "go:exit 0" "go:fail 3" "go:pipe 141"
	    "group:INT 130" "group:TERM 143" "group:HUP 129"
	    "alone:INT 130" "alone:TERM 143" "alone:HUP 129"
	)
	namespaces leftovers || return 0
	script leftovers <<'EOF'
sandbox -- "$@"
marker=$1 talk=$2
# Undoing takes a while, as a tool's own cleanup may, and the sandbox ends
# only once it has.
on_exit sleep 0.2
setsid sh -c 'trap "" TERM; exec sleep "$1"' sh "1000.$marker" </dev/null >/dev/null 2>&1 &
daemon=$!
# The daemon is ready once it is the sleep that the test looks for, which
# a loaded machine may take a while to get to.
tries=0
until [ "$(tr '\0' ' ' <"/proc/$daemon/cmdline")" = "sleep 1000.$marker " ]; do
	tries=$((tries + 1))
	[ "$tries" -lt 2000 ] || exit 9
	sleep 0.01
done
for folder in /tmp /var/tmp /dev/shm; do
	echo made >"$folder/lib-test-$marker"
done
mkdir /tmp/mounted
mount -t tmpfs "lib-test-$marker" /tmp/mounted
echo made >/tmp/mounted/file
: >"$talk/ready"
until [ -e "$talk/go" ]; do
	sleep 0.05
done
case $3 in
go:exit) exit 0 ;;
go:fail) exit 3 ;;
go:pipe) while :; do echo line; done ;;
esac
EOF
	# As an earlier run of a script of that name would have left it, or
	# someone planted it.
	mkdir "$work/tmp/leftovers.sh.AAAAAAAAAA"
	echo "a user's file" >"$work/tmp/leftovers.sh.AAAAAAAAAA/file"
	before=$(tmp_state)
	for index in "${!endings[@]}"; do
		how=${endings[index]% *} expected=${endings[index]#* }
		marker=$$$index$RANDOM$RANDOM
		talk=$work/leftovers-${how/:/-}
		mkdir "$talk"
		on_exit undo_leaked "$marker"
		if [ "$how" = go:pipe ]; then
			mkfifo "$talk/out"
			head -n 1 <"$talk/out" >/dev/null &
			reader=$!
			TMPDIR=$work/tmp env --default-signal=INT,TERM,HUP,PIPE \
			    setsid bash "$work/tools/leftovers.sh" "$marker" "$talk" "$how" \
			    >"$talk/out" 2>"$talk/err" &
			pid=$!
			on_exit end_group "$pid"
		else
			start leftovers "$talk/err" "$marker" "$talk" "$how"
		fi
		await "$talk/ready" "$pid" "$talk/err"
		[ -n "$(daemons "$marker")" ] || fail "$how: no daemon of its ran, so its end proves nothing"
		said=$(leaked "$marker")
		[ -z "$said" ] || fail "$how: while it ran, the machine held what it made: $said"
		case $how in
		go:*) : >"$talk/go" ;;
		group:*) kill -s "${how#*:}" -- "-$pid" ;;
		alone:*) kill -s "${how#*:}" "$pid" ;;
		esac
		finish "$pid"
		[ "$how" != go:pipe ] || wait "$reader"
		[ "$status" -eq "$expected" ] ||
		    fail "$how: it exited with $status, not $expected: $(cat "$talk/err")"
		said=$(daemons "$marker")
		[ -z "$said" ] || fail "$how: its daemon outlived it, as process $said"
		said=$(leaked "$marker")
		[ -z "$said" ] || fail "$how: it left on the machine: $said"
		said=$(mounts_below "$work")
		[ -z "$said" ] || fail "$how: it left mounted: $said"
		tmp_unchanged "$how" "$before"
	done
	[ "$(cat "$work/tmp/leftovers.sh.AAAAAAAAAA/file")" = "a user's file" ] ||
	    fail "the planted file changed"
}

# A reader that goes away, of standard output alone or of both streams:
# the script ends by SIGPIPE and its cleanup still runs, though its
# messages find no reader either; its work folder in TMPDIR, which it
# names from inside, goes, and nothing is left there.
case_reader()
{
	local -a statuses
	local streams before made
	namespaces reader || return 0
	script reader <<'EOF'
sandbox -- "$@"
on_exit sh -c 'echo undone >>"$1"' sh "$1.log"
find "$2" -mindepth 1 -maxdepth 1 -name 'reader.sh.*' >"$1.work"
while :; do echo line; done
EOF
	for streams in stdout both; do
		before=$(tmp_state)
		set +e
		if [ "$streams" = stdout ]; then
			run reader "$work/reader" "$work/tmp" 2>"$work/reader.err" | head -n 1 >/dev/null
		else
			run reader "$work/reader" "$work/tmp" 2>&1 | head -n 1 >/dev/null
		fi
		statuses=("${PIPESTATUS[@]}")
		set -e
		[ "${statuses[0]}" -eq 141 ] ||
		    fail "$streams: a script whose reader went exited with ${statuses[0]}, not 141"
		[ "$streams" = both ] || grep -q "interrupted by SIGPIPE" "$work/reader.err" ||
		    fail "$streams: no word of SIGPIPE"
		grep -qx undone "$work/reader.log" || fail "$streams: its cleanup did not run"
		made=$(cat "$work/reader.work")
		if [ -z "$made" ] || [ "$(echo "$made" | wc -l)" -ne 1 ]; then
			fail "$streams: it saw no one work folder of its own in TMPDIR: $made"
		fi
		[ ! -e "$made" ] || fail "$streams: its work folder $made stayed"
		tmp_unchanged "$streams" "$before"
		rm "$work/reader.log" "$work/reader.work"
	done
}

# The caller's paths stay the caller's, in the machine's /tmp: the script
# sees the folder that it is run from and the file that --path names, and
# not the folder above them; the folder that it fills for --output is
# renamed onto its name whole once it has passed, and where it fails, no
# folder is left, of the output, of its staging or above it.  Links that
# it leaves in its /tmp, /var/tmp and /dev/shm to a folder outside and its
# file, whose modes a removal through them would change, are not followed.
case_paths()
{
	local top before listing expected
	namespaces paths || return 0
	top=$(mktemp -d /tmp/lib_test.sh.XXXXXXXXXX)
	on_exit remove_sandbox "$top"
	mkdir "$top/from" "$top/given" "$top/outside"
	echo "the given file" >"$top/given/file"
	echo "the caller's" >"$top/secret"
	echo kept >"$top/outside/file"
	chmod 400 "$top/outside/file"
	chmod 500 "$top/outside"
	on_exit chmod 700 "$top/outside"
	script paths <<'EOF'
umask 022
sandbox --output "the result" "$1" --path "$2" -- "$@"
top=$3
pwd >"$output/pwd"
cat -- "$2" >"$output/given"
echo seen >"$PWD/seen"
if [ -e "$top/secret" ]; then echo seen; else echo hidden; fi >"$output/secret"
mkdir -m 750 "$output/sub"
echo made >"$output/sub/file"
chmod 640 "$output/sub/file"
ln -s "$top/outside" /tmp/outside
ln -s "$top/outside" /var/tmp/outside
ln -s "$top/outside/file" /dev/shm/file
exit "$4"
EOF
	before=$(tmp_state)
	(cd "$top/from" && run paths "$top/result" "$top/given/file" "$top" 0) ||
	    fail "the script failed"
	listing=$(cd "$top/result" && LC_ALL=C.UTF-8 find . -printf '%p %y %m\n' | LC_ALL=C.UTF-8 sort)
	expected=". d 755
./given f 644
./pwd f 644
./secret f 644
./sub d 750
./sub/file f 640"
	[ "$listing" = "$expected" ] || fail "the result holds, rather than what it made:"$'\n'"$listing"
	[ "$(cat "$top/result/pwd")" = "$top/from" ] || fail "it ran in $(cat "$top/result/pwd")"
	[ "$(cat "$top/result/given")" = "the given file" ] || fail "it read the --path file wrong"
	[ "$(cat "$top/result/secret")" = hidden ] || fail "it saw the caller's folder above its paths"
	[ "$(cat "$top/result/sub/file")" = made ] || fail "its file changed on the way"
	[ "$(cat "$top/from/seen")" = seen ] || fail "what it wrote in its PWD did not reach the caller's"
	[ "$(cat "$top/secret")" = "the caller's" ] || fail "the caller's file changed"
	expected=$'from\ngiven\noutside\nresult\nsecret'
	listing=$(cd "$top" && LC_ALL=C.UTF-8 ls -A)
	[ "$listing" = "$expected" ] || fail "beside the result:"$'\n'"$listing"
	status=0
	(cd "$top/from" && run paths "$top/new/result" "$top/given/file" "$top" 4) 2>"$work/paths.err" ||
	    status=$?
	[ "$status" -eq 4 ] || fail "the failing script exited with $status, not 4"
	listing=$(cd "$top" && LC_ALL=C.UTF-8 ls -A)
	[ "$listing" = "$expected" ] || fail "a failure left beside the result:"$'\n'"$listing"
	[ "$(stat -c %a "$top/outside")" = 500 ] || fail "the folder outside changed its modes"
	[ "$(stat -c %a "$top/outside/file")" = 400 ] || fail "the file outside changed its modes"
	[ "$(cat "$top/outside/file")" = kept ] || fail "the file outside changed"
	tmp_unchanged paths "$before"
}

# same_files passes two folders of the same bytes, though only the first
# holds signatures, and fails a file that differs or that one holds alone.
case_same()
{
	local change status
	for change in none differs first-alone second-alone; do
		rm -rf -- "$work/same"
		mkdir -p "$work/same/a" "$work/same/b"
		echo "the bytes" >"$work/same/a/file"
		echo "the bytes" >"$work/same/b/file"
		echo "a signature" >"$work/same/a/file.asc"
		case $change in
		differs) echo "other bytes" >"$work/same/b/file" ;;
		first-alone) echo "alone" >"$work/same/a/more" ;;
		second-alone) echo "alone" >"$work/same/b/more" ;;
		esac
		status=0
		same_files "$work/same/a" "$work/same/b" "$change" >"$work/same.out" 2>&1 || status=$?
		if [ "$change" = none ]; then
			[ "$status" -eq 0 ] || fail "$change: status $status: $(cat "$work/same.out")"
		else
			[ "$status" -eq 1 ] || fail "$change: status $status, not 1"
		fi
	done
}

# checksums reads sha256sum's forms alike, its binary mark, carriage
# returns and any order, and refuses a line that names a path.
case_sums()
{
	local sum=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
	local other=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210
	local form wanted
	wanted=$(printf '%s  a.tar.gz\n%s  sequence-listing-1.buildinfo\n' "$sum" "$other")
	for form in text binary crlf reversed; do
		case $form in
		text) printf '%s  a.tar.gz\n%s  sequence-listing-1.buildinfo\n' "$sum" "$other" ;;
		binary) printf '%s *a.tar.gz\n%s *sequence-listing-1.buildinfo\n' "$sum" "$other" ;;
		crlf) printf '%s  a.tar.gz\r\n%s  sequence-listing-1.buildinfo\r\n' "$sum" "$other" ;;
		reversed) printf '%s  sequence-listing-1.buildinfo\n%s  a.tar.gz\n' "$other" "$sum" ;;
		esac >"$work/sums"
		[ "$(checksums "$work/sums")" = "$wanted" ] ||
		    fail "$form: checksums gave $(checksums "$work/sums" 2>&1)"
		[ "$(release_name "$work/sums")" = sequence-listing-1 ] ||
		    fail "$form: release_name gave $(release_name "$work/sums" 2>&1)"
	done
	printf '%s  ../a.tar.gz\n' "$sum" >"$work/sums"
	! checksums "$work/sums" >/dev/null 2>&1 || fail "a path outside the folder was read"
}

# A checkout in /var/tmp, run from a folder in /tmp that holds the
# caller's TMPDIR, as a test's misbehaving tools are: the checkout is
# still where the script lies, though the caller's folder, mounted again
# in the sandbox's /tmp, holds the work folder itself.
case_nested()
{
	local checkout from status=0
	namespaces nested || return 0
	checkout=$(mktemp -d /var/tmp/lib_test.sh.XXXXXXXXXX)
	on_exit remove_sandbox "$checkout"
	from=$(mktemp -d /tmp/lib_test.sh.XXXXXXXXXX)
	on_exit remove_sandbox "$from"
	mkdir "$checkout/tools" "$from/tmp"
	echo "the checkout's" >"$checkout/mark"
	# shellcheck disable=SC2016
	printf '#!/bin/bash\n. %q\n%s\n' "$lib" \
	    'sandbox -- "$@"; cat -- "$(dirname -- "$0")/../mark"; cat -- "$PWD/mark"' \
	    >"$checkout/tools/nested.sh"
	echo "the caller's" >"$from/mark"
	(cd "$from" && TMPDIR=$from/tmp env --default-signal=INT,TERM,HUP,PIPE \
	    bash "$checkout/tools/nested.sh") >"$work/nested.out" 2>&1 || status=$?
	[ "$status" -eq 0 ] || fail "the script failed, with status $status: $(cat "$work/nested.out")"
	[ "$(cat "$work/nested.out")" = "the checkout's"$'\n'"the caller's" ] ||
	    fail "it did not see both its checkout and its PWD: $(cat "$work/nested.out")"
	[ -z "$(ls -A "$from/tmp")" ] || fail "it left in TMPDIR: $(ls -A "$from/tmp")"
}

# Two sandboxes at once write the same names in /tmp, /var/tmp and
# /dev/shm, and wait for each other, in a folder of the caller's that
# --path names, before they read them: each finds its own, and none of
# the other's, and the machine holds none.
case_together()
{
	local marker before name
	local -a pids
	namespaces together || return 0
	script together <<'EOF'
sandbox --path "$1" -- "$@"
meet=$1 marker=$2 me=$3 other=$4
for folder in /tmp /var/tmp /dev/shm; do
	echo "$me" >"$folder/lib-test-$marker"
	echo "$me" >"$folder/lib-test-$marker-$me"
done
: >"$meet/$me"
for ((tries = 0; tries < 400; tries++)); do
	[ ! -e "$meet/$other" ] || break
	sleep 0.05
done
if [ ! -e "$meet/$other" ]; then
	echo "together.sh: $me: the $other did not come" >&2
	exit 1
fi
for folder in /tmp /var/tmp /dev/shm; do
	found=$(cat "$folder/lib-test-$marker")
	if [ "$found" != "$me" ] || [ -e "$folder/lib-test-$marker-$other" ]; then
		echo "together.sh: $me: $folder holds the $other's files: $found" >&2
		exit 1
	fi
done
EOF
	marker=$$$RANDOM$RANDOM
	mkdir "$work/meet"
	on_exit undo_leaked "$marker"
	on_exit undo_leaked "$marker-first"
	on_exit undo_leaked "$marker-second"
	before=$(tmp_state)
	start together "$work/first.out" "$work/meet" "$marker" first second
	pids=("$pid")
	start together "$work/second.out" "$work/meet" "$marker" second first
	pids+=("$pid")
	finish "${pids[0]}"
	[ "$status" -eq 0 ] || fail "the first failed with $status: $(cat "$work/first.out")"
	finish "${pids[1]}"
	[ "$status" -eq 0 ] || fail "the second failed with $status: $(cat "$work/second.out")"
	for name in "$marker" "$marker-first" "$marker-second"; do
		[ -z "$(leaked "$name")" ] || fail "they left on the machine: $(leaked "$name")"
	done
	tmp_unchanged together "$before"
}

# Where unshare cannot make the namespaces, with or without a word of why,
# the script stops with status 1, says so, and runs nothing after sandbox,
# having made nothing in TMPDIR.  Each fake is what it says and what the
# script must say of it.
case_refused()
{
	local fake said expected before status=0
	local -a fakes=(
	    "unshare: unshare failed: Operation not permitted|Operation not permitted"
	    "|unshare failed"
	)
	script refused <<'EOF'
sandbox -- "$@"
echo ran >"$1"
EOF
	mkdir "$work/fake"
	for fake in "${fakes[@]}"; do
		said=${fake%|*} expected=${fake#*|}
		{
			echo '#!/bin/sh'
			[ -z "$said" ] || printf 'echo %q >&2\n' "$said"
			echo 'exit 1'
		} >"$work/fake/unshare"
		chmod 755 "$work/fake/unshare"
		before=$(tmp_state)
		status=0
		PATH=$work/fake:$PATH run refused "$work/refused.ran" 2>"$work/refused.err" ||
		    status=$?
		[ "$status" -eq 1 ] || fail "'$said': refused with status $status, not 1"
		grep -qF "cannot make the namespaces that it works in: " "$work/refused.err" ||
		    fail "'$said': it did not say that it cannot: $(cat "$work/refused.err")"
		grep -qF -- "$expected" "$work/refused.err" ||
		    fail "'$said': it did not say why: $(cat "$work/refused.err")"
		[ ! -e "$work/refused.ran" ] || fail "'$said': it ran on, outside the namespaces"
		tmp_unchanged "'$said'" "$before"
	done
}

# A step of run_each that is a shell function stops at its failing command,
# and run_each as a condition is refused.
case_strict()
{
	local status=0
	script strict <<'EOF'
step() { false; echo "went on" >&2; }
run_each step -- one
EOF
	bash "$work/tools/strict.sh" >"$work/strict.out" 2>&1 || status=$?
	[ "$status" -eq 1 ] || fail "run_each of a failing step exited with $status"
	! grep -q "went on" "$work/strict.out" || fail "a step went on past a failing command"
	grep -q "one failed" "$work/strict.out" || fail "the step was not called failed"
	script condition <<'EOF'
step() { true; }
run_each step -- one || true
echo "went on"
EOF
	status=0
	bash "$work/tools/condition.sh" >"$work/condition.out" 2>&1 || status=$?
	[ "$status" -eq 2 ] || fail "run_each as a condition exited with $status, not 2"
	grep -q "called as a condition" "$work/condition.out" || fail "no word of the condition"
}

# SIGINT to the process group, as Ctrl-C sends it, ends a step of run_each
# at once, and the script with 130.
case_ctrl_c()
{
	namespaces ctrl_c || return 0
	script ctrl_c <<'EOF'
sandbox -- "$@"
ready=$1
step() { : >"$ready"; sleep 30; echo "slept through" >&2; }
run_each step -- one
EOF
	start ctrl_c "$work/ctrl_c.out" "$work/ctrl_c.ready"
	await "$work/ctrl_c.ready" "$pid" "$work/ctrl_c.out"
	kill -s INT -- "-$pid"
	finish "$pid"
	[ "$status" -eq 130 ] || fail "the script exited with $status, not 130"
	! grep -q "slept through" "$work/ctrl_c.out" || fail "the step ran on past SIGINT"
	grep -q "one interrupted" "$work/ctrl_c.out" || fail "the step was not called interrupted"
	! grep -q "could not undo" "$work/ctrl_c.out" || fail "its cleanup failed: $(cat "$work/ctrl_c.out")"
}

# An interruption while a function's output goes into a log is said on
# the script's own standard error, not in the log, which its cleanup
# removes.
case_logged()
{
	script logged <<'EOF'
log=$1 ready=$2
on_exit rm -f -- "$log"
step() { : >"$ready"; sleep 30; }
step >"$log" 2>&1
EOF
	start logged "$work/logged.out" "$work/logged.log" "$work/logged.ready"
	await "$work/logged.ready" "$pid" "$work/logged.out"
	kill -s INT -- "-$pid"
	finish "$pid"
	[ "$status" -eq 130 ] || fail "the script exited with $status, not 130"
	grep -q "interrupted by SIGINT" "$work/logged.out" ||
	    fail "it did not say on its standard error that it was interrupted: $(cat "$work/logged.out")"
	[ ! -e "$work/logged.log" ] || fail "its cleanup did not remove the log"
}

# An interruption after release_complete keeps the result and says so.
case_complete()
{
	local status=0
	script complete <<'EOF'
temp_dir
release_complete "$1" "$temp"
mv -T "$temp" "$1"
kill -s TERM $$
sleep 1
EOF
	run complete "$work/result" 2>"$work/complete.err" || status=$?
	[ "$status" -eq 143 ] || fail "the interrupted script exited with $status, not 143"
	grep -q "once $work/result was complete; it stays" "$work/complete.err" ||
	    fail "no word that the result stays"
	[ -d "$work/result" ] || fail "the result went"
}

# As the machine's root: the test users of two sandboxes at once, each of
# which id finds inside, and which the machine's /etc holds neither while
# they run nor after.
case_users()
{
	local run name
	local -a pids
	if ! host_root; then
		echo "lib_test.sh: users: skipped, since only the machine's root adds users"
		return 0
	fi
	namespaces users || return 0
	script users <<'EOF'
sandbox -- "$@"
add_test_user >/dev/null
id -- "$test_user" >"$1.id"
echo "$test_user" >"$1.name"
: >"$1.ready"
until [ -e "$1.go" ]; do
	sleep 0.05
done
EOF
	for run in first second; do
		start users "$work/$run.out" "$work/$run"
		pids+=("$pid")
	done
	await "$work/first.ready" "${pids[0]}" "$work/first.out"
	await "$work/second.ready" "${pids[1]}" "$work/second.out"
	for run in first second; do
		name=$(cat "$work/$run.name")
		grep -qF "($name)" "$work/$run.id" || fail "$run: id did not find $name inside"
	done
	etc_lacks while "$(cat "$work/first.name")" "$(cat "$work/second.name")"
	: >"$work/first.go"
	: >"$work/second.go"
	finish "${pids[0]}"
	[ "$status" -eq 0 ] || fail "the first failed with $status: $(cat "$work/first.out")"
	finish "${pids[1]}"
	[ "$status" -eq 0 ] || fail "the second failed with $status: $(cat "$work/second.out")"
	etc_lacks after "$(cat "$work/first.name")" "$(cat "$work/second.name")"
}

# etc_lacks WHEN NAME...: that the machine's /etc names none of the users,
# WHEN their sandboxes ran.
etc_lacks()
{
	local when=$1 name file entries
	shift
	for name in "$@"; do
		for file in /etc/passwd /etc/group /etc/shadow; do
			entries=$'\n'$(<"$file")
			[[ $entries != *$'\n'"$name:"* ]] || fail "$when they ran, $file held $name"
		done
	done
}

cases=(leftovers reader paths nested together refused strict ctrl_c logged complete users same sums)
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
set +e
run_each run_case -- "${cases[@]}"
status=$?
set -e
# A case left out for want of the namespaces is no pass: CTest shows the
# test as skipped, for the reason said above.
if [ "$status" -eq 0 ] && [ -s "$work/skipped" ]; then
	echo "lib_test.sh: $(wc -l <"$work/skipped") cases skipped, as said above"
	status=77
fi
[ "$status" -eq 0 ] || exit "$status"
