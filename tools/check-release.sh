#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks that the release is the same bytes whoever makes it, and that the
# source tarball stands alone, in these steps, each of which must pass:
#
#   1. the release from the checkout, under de_DE.UTF-8, signed, its
#      signatures and checksums verified with tools/signatures.sh
#      (lintian, pedantic, checks the same Debian packages in
#      tests/debian-build.sh);
#   2. a copy of that release, damaged, refused as a folder for another,
#      and left as it was;
#   3. distcheck: the tarball unpacked with no git and no network, the dev
#      workflow there, and the release from it, under Turkish collation
#      and case rules (tr_TR.UTF-8), with a stray file and a "..." folder
#      in its tree, which must stay out; a tree that lacks a
#      file of its MANIFEST refused, naming it; and tests/docs_test.py
#      --release on it, with tests/docs_drift_test.py --release to show
#      that each wrong name fails it;
#   4. the release twice more from the tarball, by Debian's reprotest: a
#      control and an experiment under every variation that reprotest
#      applies on Debian 12 and 13 but the user and the host name (build
#      path, kernel, aslr, num_cpus, time, fileordering with disorderfs,
#      home, locales, exec_path, timezone, umask, environment, four build
#      jobs against one), and as a user of the check's own, started with
#      runuser; each build records what it sees, and each variation must
#      be seen in effect.
#
# The releases of steps 1, 3 and 4 must be the same bytes; where they are
# not, diffoscope shows how.  Given a release's folder, signed by the key
# of PUBLIC-KEY, as CI's one release is, step 1 checks that release as it
# is rather than making one, and the releases of steps 3 and 4 are made
# with the settings that its record holds.  It works in a sandbox (tools/lib.sh), whose
# test user, mounts, processes and folders end with it, however it ends.
#
#     tools/check-release.sh [--sign KEY --key PUBLIC-KEY | --release FOLDER --key PUBLIC-KEY]
#
# KEY signs, as gpg names it, and PUBLIC-KEY is its public key to verify
# with; without them a throwaway key signs, in a keyring of the check's
# own.  The release given is left as it is: the check works on a copy.  It must be run as root, to add the user and mount disorderfs, and
# installs what tools/needs.txt lists for release-check and the dev tests.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/check-release.sh [--sign KEY --key PUBLIC-KEY" \
	    "| --release FOLDER --key PUBLIC-KEY]" >&2
	exit 2
}
args=("$@")
sign=
key=
given=
while [ "$#" -gt 0 ]; do
	[ "$#" -ge 2 ] || usage
	case $1 in
	--sign) sign=$2 ;;
	--key) key=$2 ;;
	--release) given=$2 ;;
	*) usage ;;
	esac
	shift 2
done
if [ -n "$sign" ] && [ -n "$given" ]; then
	echo "check-release.sh: --sign makes a release and --release takes one; give one" >&2
	exit 2
fi
if { [ -n "$sign$given" ] && [ -z "$key" ]; } || { [ -z "$sign$given" ] && [ -n "$key" ]; }; then
	echo "check-release.sh: --key goes with --sign or --release" >&2
	exit 2
fi
if [ -n "$given" ] && [ ! -d "$given" ]; then
	echo "check-release.sh: $given is not a release's folder" >&2
	exit 1
fi
[ -z "$key" ] || key=$(absolute "$key")
[ -z "$given" ] || given=$(absolute "$given")

cd "$(dirname "$0")/.." || exit
need_root "to vary the user and to mount disorderfs"
sandbox ${key:+--path "$key"} ${given:+--path "$given"} -- "${args[@]}"
tools/need.sh --tests release-check dev

# A short folder that the test user may enter: gpg-agent's socket lies in
# it, whose path may be no longer than 107 bytes.
temp_dir /tmp
top=$temp
chmod 755 "$top"
# What the tools leave in TMPDIR, as lintian does a file of its own each
# run, and what a step cut short by a signal leaves there, goes with the
# folder; reprotest and its builds get one of their own, in which the test
# user may write too.
mkdir "$top/tmp" "$top/reprotest-tmp"
export TMPDIR=$top/tmp
add_test_user

# A throwaway key, where none is given, in a keyring of the check's own.
if [ -z "$sign$given" ]; then
	key=$top/release-check-key.asc
	throwaway_key "$top/gnupg" "sequence-listing release check <release-check@example.invalid>" \
	    "$key"
	sign=$throwaway_fingerprint
fi

settings=()
if [ -n "$given" ]; then
	# The release as it was given, then a copy of what was checked, which
	# the steps below compare their releases with.
	echo "check-release.sh: the release given, $given"
	tools/signatures.sh verify "$key" "$given"
	name=$(release_name "$given/SHA256SUMS")
	read_checksums "$given/SHA256SUMS"
	mkdir "$top/checkout"
	for file in SHA256SUMS SHA256SUMS.asc "$name.tar.gz.asc" "${checksum_names[@]}"; do
		cp -- "$given/$file" "$top/checkout/"
	done
	tools/signatures.sh verify "$key" "$top/checkout"
	release_settings "$top/checkout"
	settings=("${release_options[@]}")
else
	echo "check-release.sh: the release from the checkout, under de_DE.UTF-8, signed by $sign"
	LC_ALL=de_DE.UTF-8 tools/release.sh --sign "$sign" "$top/checkout"
	tools/signatures.sh verify "$key" "$top/checkout"
	name=$(release_name "$top/checkout/SHA256SUMS")
fi
tarball=$top/checkout/$name.tar.gz

# A folder that holds a release, damaged since, is refused and left as it
# was: the release goes only into a new or empty folder.
cp -a "$top/checkout" "$top/earlier"
printf 'damage' >>"$top/earlier/SHA256SUMS"
(cd "$top/earlier" && find . -printf '%p %s %m\n' && cat -- *) >"$top/earlier.before" 2>&1
if tools/release.sh "$top/earlier" >"$top/refused.log" 2>&1; then
	echo "check-release.sh: the release replaced a folder that held one" >&2
	exit 1
fi
(cd "$top/earlier" && find . -printf '%p %s %m\n' && cat -- *) >"$top/earlier.after" 2>&1
if ! grep -q "refusing to write the release into $top/earlier" "$top/refused.log" ||
    ! cmp -s "$top/earlier.before" "$top/earlier.after"; then
	cat "$top/refused.log" >&2
	echo "check-release.sh: the folder that held a release was not refused as it" \
	    "stood, or it changed" >&2
	exit 1
fi
echo "check-release.sh: a folder holding a release is refused and left as it was"

# The tarball alone, with no network, and with files in its tree that the
# tarball does not hold, such as a stray note and a folder that a
# mistyped DESTDIR=... leaves: they must not reach the release.
mkdir "$top/plain"
tar -xzf "$tarball" -C "$top/plain"
plain=$top/plain/$name
echo "a stray note" >"$plain/stray.txt"
mkdir -p "$plain/.../usr/bin"
echo "not the program" >"$plain/.../usr/bin/sequence-listing"
echo "check-release.sh: distcheck in $plain, with no network, the release under tr_TR.UTF-8"
# shellcheck disable=SC2016
unshare --net bash -ec 'cd "$1" && cmake --workflow --preset dev &&
    shift && LC_ALL=tr_TR.UTF-8 tools/release.sh "$@"' sh "$plain" "${settings[@]}" \
    "$top/from-tarball"
same_files "$top/checkout" "$top/from-tarball" \
    "the release from the checkout, and the one from its tarball alone"
# A file that the tarball's MANIFEST lists and its tree lacks stops the
# release, which names it, before anything is built.
mkdir "$top/lacking"
tar -xzf "$tarball" -C "$top/lacking"
rm "$top/lacking/$name/doc/benchmark.md"
if "$top/lacking/$name/tools/release.sh" "$top/lacking-release" >"$top/lacking.log" 2>&1 ||
    ! grep -q "MANIFEST lists files that the tree lacks: doc/benchmark.md" "$top/lacking.log" ||
    [ -e "$top/lacking-release" ]; then
	cat "$top/lacking.log" >&2
	echo "check-release.sh: a tree that lacks a file of its MANIFEST was not refused" >&2
	exit 1
fi
echo "check-release.sh: a tree that lacks a file of its MANIFEST is refused, naming it"

# The docs name exactly the packages that the release holds.
/usr/bin/python3 "$plain/tests/docs_test.py" --source "$plain" --cmake cmake \
    --program "$plain/build/dev/sequence-listing" --release "$top/checkout"
/usr/bin/python3 "$plain/tests/docs_drift_test.py" --source "$plain" --cmake cmake \
    --program "$plain/build/dev/sequence-listing" --version "$(fact "$plain/build/dev/facts.json" .version)" \
    --manual "$plain/build/dev/sequence-listing.1" --release "$top/checkout"
echo "check-release.sh: the docs name the release's packages as it holds them, and the" \
    "docs test catches each wrong name"

# The same tarball once more, made twice by Debian's reprotest: a control
# build and an experiment under the variations named here, which must be
# the same bytes.  reprotest's user variation needs a sudo that Debian 12's
# refuses, and its host name variation one too or a user namespace in
# which no other user exists, so the experiment runs as the test user
# through runuser instead, and the host name is not varied.
variations=(build_path kernel aslr num_cpus time fileordering home locales exec_path
    timezone umask environment)
mkdir "$top/unpacked" "$top/seen" "$top/bin"
tar -xzf "$tarball" -C "$top/unpacked"
# reprotest's own folders go below $top, and so with it, however it ends;
# the builds' temporary files too, the test user's among them.
chmod 1777 "$top/reprotest-tmp"
# reprotest mounts disorderfs as root for the root it runs as; the test
# user may enter it only where it is mounted for every user.
cat >"$top/bin/disorderfs" <<'END'
#!/bin/sh
exec /usr/bin/disorderfs --multi-user=yes "$@"
END
chmod 755 "$top/bin/disorderfs"
# record: what the release is about to see in a build, a "what: value"
# line each.  The listing of the tree is read twice, which disorderfs
# shuffles each time.
# shellcheck disable=SC2317
record()
{
	local locale=${LC_ALL:-${LANG:-C}} codeset installed
	echo "user: $(id -un)"
	echo "build path: $PWD"
	echo "umask: $(umask)"
	echo "locale: $locale"
	echo "charmap: $(locale charmap)"
	echo "locale errors: $(locale 2>&1 >/dev/null | tr '\n' ' ')"
	# locale -a names a locale with its codeset in lower case, without
	# dashes.  Its list is read whole first: grep -q, ending at the first
	# match, would end locale -a by SIGPIPE, which pipefail counts.
	codeset=${locale#*.}
	codeset=${codeset,,}
	installed=$(locale -a)
	if grep -qx -e "$locale" -e "${locale%%.*}.${codeset//-/}" <<<"$installed"; then
		echo "locale installed: yes"
	else
		echo "locale installed: no"
	fi
	echo "month: $(date -u -d @0 +%B)"
	echo "zone: $(date +%z)"
	echo "time: $(date +%s)"
	echo "cpus: $(nproc)"
	echo "jobs: ${CMAKE_BUILD_PARALLEL_LEVEL:-one}"
	echo "personality: $(cat /proc/self/personality)"
	echo "kernel: $(uname -r)"
	echo "randomize_va_space: $(cat /proc/sys/kernel/randomize_va_space)"
	echo "home: $HOME"
	echo "exec path: $PATH"
	echo "environment: ${REPROTEST_CAPTURE_ENVIRONMENT:-none}"
	echo "listing: $(find . -maxdepth 1 -printf '%f ')"
	echo "listing again: $(find . -maxdepth 1 -printf '%f ')"
	echo "file system: $(findmnt -n -o FSTYPE -T .)"
}

# reprotest_build RECORDS USER [RELEASE-OPTION...]: reprotest's build
# command, run as root in its copy of the tree.  The experiment, which
# reprotest's environment variation marks, runs as the user.  Each build
# records what it sees in RECORDS, outside what reprotest compares, then
# makes the release, with the settings given.
# shellcheck disable=SC2317
reprotest_build()
{
	local build=control
	local -a as=()
	if [ -n "${RELEASE_CHECK_EXPERIMENT-}" ]; then
		build=experiment
		chown -R "$2" .
		as=(runuser -u "$2" -- env -u SHELL USER="$2" LOGNAME="$2" HOME="$HOME")
	fi
	"${as[@]}" bash -c "set -euo pipefail; $(declare -f record); record" >"$1/$build"
	shift 2
	"${as[@]}" tools/release.sh "$@" out
}
{
	echo '#!/bin/bash'
	echo 'set -euo pipefail'
	declare -f record reprotest_build
	# shellcheck disable=SC2016
	echo 'reprotest_build "$@"'
} >"$top/build"
chmod 755 "$top/build"

# The experiment's time is 400 days on, rather than reprotest's choice,
# which may be the control's own where the source's files are old.  Its
# environment variation also marks the experiment and gives it four build
# jobs, where the control has one.  reprotest's environment is this
# alone, so that the control's is the same on every machine.
varying=$(IFS=,; echo "${variations[*]}")
varying="$varying,time.faketimes+=+400days"
varying="$varying,environment.variables+=RELEASE_CHECK_EXPERIMENT=yes;CMAKE_BUILD_PARALLEL_LEVEL=4"
echo "check-release.sh: reprotest, varying ${variations[*]}, and the user"
# reprotest's own undoing on a signal is not safe: it runs while the build
# is still at work in the disorderfs mount, fails to unmount it, and then
# moves the tree into the mount, which copies it into itself until the
# names grow too long.  So reprotest runs in a session of its own, which
# no signal to the script's process group reaches, in the background,
# since bash runs a trap only once the command in the foreground ends but
# cuts wait short at once; an interrupted check ends, and its sandbox with
# it, build, mount and all.
env -i PATH="$top/bin:$PATH" TMPDIR="$top/reprotest-tmp" LANG=C.UTF-8 \
    setsid --wait reprotest --min-cpus=1 --variations="$varying" --store-dir="$top/reprotest" \
    -c "$(printf '%q ' "$top/build" "$top/seen" "$test_user" "${settings[@]}")" \
    "$top/unpacked/$name" 'out/*' &
status=0
wait "$!" || status=$?

# reprotest does not check that a variation took effect; the records show
# whether it did, each variation as a case of what the two builds saw.
# field BUILD WHAT: what the build recorded for WHAT.
field()
{
	[ -f "$top/seen/$1" ] || return 0
	sed -n "s/^$2: //p" "$top/seen/$1"
}
# pair WHAT...: what each build saw, control then experiment.
pair()
{
	local what shown=
	for what in "$@"; do
		shown="${shown:+$shown; }$what: $(field control "$what") | $(field experiment "$what")"
	done
	echo "$shown"
}
# differs WHAT: whether both builds recorded WHAT, each something else.
differs()
{
	local control experiment
	control=$(field control "$1")
	experiment=$(field experiment "$1")
	[ -n "$control" ] && [ -n "$experiment" ] && [ "$control" != "$experiment" ]
}
# number BUILD WHAT: what the build recorded for WHAT, where that is a
# number, and otherwise 0; bits BUILD: the personality flags that the
# build ran with, from their hexadecimal.
number()
{
	local value
	value=$(field "$1" "$2")
	case $value in
	'' | *[!0-9]*) echo 0 ;;
	*) echo "$value" ;;
	esac
}
bits()
{
	local value
	value=$(field "$1" personality)
	case $value in
	'' | *[!0-9a-fA-F]*) echo 0 ;;
	*) echo $((16#$value)) ;;
	esac
}
# in_effect VARIATION: whether the records show it in effect; $seen is what
# they show of it.
in_effect()
{
	case $1 in
	build_path) seen=$(pair "build path") && differs "build path" ;;
	kernel)
		# setarch's uname26 gives the experiment another kernel version.
		seen=$(pair kernel personality)
		differs kernel && (($(bits experiment) & 16#0020000)) && ! (($(bits control) & 16#0020000))
		;;
	aslr)
		# The control runs with ADDR_NO_RANDOMIZE, the experiment without,
		# on a kernel that randomizes.
		seen=$(pair personality randomize_va_space)
		(($(bits control) & 16#0040000)) && ! (($(bits experiment) & 16#0040000)) &&
		    [ "$(field experiment randomize_va_space)" != 0 ]
		;;
	num_cpus)
		seen=$(pair cpus)
		[ "$(number experiment cpus)" -gt "$(number control cpus)" ]
		;;
	time)
		seen=$(pair time)
		[ $(($(number experiment time) - $(number control time))) -ge $((399 * 86400)) ]
		;;
	fileordering)
		seen=$(pair "file system")
		[ "$(field experiment "file system")" = fuse.disorderfs ] &&
		    [ "$(field experiment listing)" != "$(field experiment "listing again")" ] &&
		    [ "$(field control listing)" = "$(field control "listing again")" ]
		;;
	home) seen=$(pair home) && differs home ;;
	locales)
		seen=$(pair locale charmap "locale installed" month)
		differs locale && differs month &&
		    [ "$(field control charmap)$(field experiment charmap)" = UTF-8UTF-8 ] &&
		    [ "$(field control "locale installed")$(field experiment "locale installed")" = yesyes ] &&
		    [ -z "$(field control "locale errors")$(field experiment "locale errors")" ]
		;;
	exec_path) seen=$(pair "exec path") && differs "exec path" ;;
	timezone) seen=$(pair zone) && differs zone ;;
	umask) seen=$(pair umask) && differs umask ;;
	environment)
		seen=$(pair environment jobs)
		differs environment && [ "$(field control jobs)" = one ] && [ "$(field experiment jobs)" = 4 ]
		;;
	user)
		seen=$(pair user)
		[ "$(field control user)" = root ] && [ "$(field experiment user)" = "$test_user" ]
		;;
	*)
		seen="no case for it"
		return 1
		;;
	esac
}
effects=()
problems=()
for variation in "${variations[@]}" user; do
	seen=
	if in_effect "$variation"; then
		effects+=("$variation ($seen)")
	else
		problems+=("$variation ($seen)")
	fi
done
for build in control experiment; do
	[ -s "$top/seen/$build" ] || problems+=("$build: it recorded nothing")
done
if [ "${#problems[@]}" -gt 0 ]; then
	printf 'check-release.sh: not in effect: %s\n' "${problems[@]}" >&2
	echo "check-release.sh: failed: what is named above was not in effect, so" \
	    "reprotest's verdict (status $status) would claim more than it tried" >&2
	exit 1
fi
printf 'check-release.sh: in effect: %s\n' "${effects[@]}"
if [ "$status" -ne 0 ]; then
	echo "check-release.sh: reprotest found the experiment's release unlike the" \
	    "control's, or a build failed (status $status)" >&2
	exit 1
fi
same_files "$top/checkout" "$top/reprotest/control/source-root/out" \
    "the release from the checkout, and reprotest's control"
echo "check-release.sh: passed: the signed release verifies; a folder holding a release is refused untouched; the release from its" \
    "tarball alone, and from it in reprotest's control and its experiment under" \
    "${variations[*]} and the user, each in effect, is byte-identical"
