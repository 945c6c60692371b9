#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes sure that what the presets, legs or scripts named need is there, as
# tools/needs.txt lists it, and as the table of Linux targets,
# cmake/presets/targets.txt, makes it for those; with no name, what every
# name needs (the table's "*" rows).
# Where something is missing, it first says which Debian packages it will
# install, and which foreign dpkg architectures it will add for them, then
# installs them with apt-get, without recommends, as root.  Without root or
# apt-get it names the packages and the command that installs them, and
# fails.  The architectures stay added; dpkg --remove-architecture takes one
# away once none of its packages is installed.
#
#     tools/need.sh [--list] [--tests] [--] [NAME...]
#
# A name is a preset's, as cmake --list-presets lists them, standing for
# what building its package needs; ci-LEG for a leg of .ci/run; or a
# script that the table's header names.  Any other name is an
# error that lists these, even where a pattern of the table would match it.
# CMake, which knows the presets, comes from the rows for every name, so
# those are installed first where it is missing.  With --tests each name
# also stands for what its tests need (test:NAME in the table).  With
# --list it installs nothing and prints every package that the names need,
# a line each, installed or not.  For debian, tools/debian.sh's name, the
# Debian build's own needs are debian/control's Build-Depends, for a build
# without the tests: dpkg-checkbuilddeps judges them, and apt-get satisfy
# installs what is unmet; --list gives the first choice of each relation.
#
# Where another apt holds one of its locks, as apt's daily timer may, it
# waits for it, saying so, up to NEED_LOCK_TIMEOUT seconds (600 by
# default), then fails naming the process that holds it.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
set -f

cd "$(dirname "$0")/.."
wait_limit=${NEED_LOCK_TIMEOUT:-600}
case $wait_limit in
'' | *[!0-9]*)
	echo "need.sh: NEED_LOCK_TIMEOUT is '$wait_limit', not a number of seconds" >&2
	exit 2
	;;
esac
list=
tests=
while [ "$#" -gt 0 ]; do
	case $1 in
	--list) list=yes ;;
	--tests) tests=yes ;;
	--)
		shift
		break
		;;
	*) break ;;
	esac
	shift
done
case ${1-} in
-*)
	echo "usage: tools/need.sh [--list] [--tests] [--] [NAME...]" >&2
	exit 2
	;;
esac
names=("$@")

# targets: the rows that the Linux targets need, made from their table,
# cmake/presets/targets.txt, as tools/needs.txt would write them: the
# target's compiler, Debian's g++ where its processor is this machine's and
# its cross g++ otherwise, whose package writes the triplet's _ as -; musl
# for its Debian architecture where its C library is musl; for its tests,
# qemu-user where its processor is not this machine's, as cmake/linux.cmake
# runs them; and rpm, and rpmlint for its tests, where it makes an RPM.
targets()
{
	local host rows preset triplet libc debian rpm qemu processor package
	host=$(LC_ALL=C.UTF-8 uname -m)
	rows=$(target_rows preset triplet libc debian rpm qemu)
	while IFS=$'\t' read -r preset triplet libc debian rpm qemu; do
		processor=${triplet%%-*}
		if [ "$processor" = "$host" ]; then
			echo "$triplet-g++ g++ $preset"
		else
			package=g++-$triplet
			echo "$triplet-g++ ${package//_/-} $preset"
			echo "qemu-$qemu-static qemu-user-static test:$preset"
		fi
		[ "$libc" != musl ] || echo "- musl-dev:$debian $preset"
		if [ "$rpm" != - ]; then
			echo "rpmbuild rpm $preset"
			echo "rpmlint rpmlint test:$preset"
		fi
	done <<<"$rows"
}

# rows NAME...: the rows of the table that any of the names needs.
rows()
{
	local need package for name pattern matched
	{
		grep -v '^#' tools/needs.txt
		targets
	} | while read -r need package for; do
		[ -n "$need" ] || continue
		for name in "$@"; do
			matched=
			# The patterns split at their commas, and are not expanded
			# as file names (set -f).
			for pattern in ${for//,/ }; do
				# shellcheck disable=SC2254
				case $name in
				$pattern) matched=yes ;;
				esac
			done
			if [ -n "$matched" ]; then
				printf '%s %s\n' "$need" "$package"
				break
			fi
		done
	done
}

installed()
{
	[ "$(LC_ALL=C.UTF-8 dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# missing NAME...: the packages whose command, file or self is not there.
missing()
{
	rows "$@" | while read -r need package; do
		case $need in
		-) installed "$package" || echo "$package" ;;
		/*) [ -e "$need" ] || echo "$package" ;;
		*) command -v "$need" >/dev/null 2>&1 || echo "$package" ;;
		esac
	done | sort -u
}

# lock_holder FILE: the process that holds a lock on the file, as
# /proc/locks shows it by the file's device and inode, "process PID
# (COMMAND)"; nothing where none does.
lock_holder()
{
	local id dev key kind pid file command
	[ -e "$1" ] || return 0
	id=$(stat -c '%d %i' -- "$1")
	dev=${id% *}
	key=$(printf '%02x:%02x:%s' $((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff))) \
	    $(((dev & 0xff) | ((dev >> 12) & ~0xff))) "${id#* }")
	# A line whose second field is "->" is a process that waits for the
	# lock; a BSD lock (FLOCK) does not stand in the way of apt's.
	while read -r _ kind _ _ pid file _; do
		case $kind in POSIX | OFDLCK) ;; *) continue ;; esac
		[ "$file" = "$key" ] || continue
		if [ "$pid" -le 0 ]; then
			echo "a process that /proc/locks gives no id for"
		elif read -r command 2>/dev/null <"/proc/$pid/comm"; then
			echo "process $pid ($command)"
		else
			echo "process $pid"
		fi
		return 0
	done </proc/locks
}

# when_free LOCK COMMAND...: runs the command, an apt-get that takes the
# lock, once no other process holds it.  apt-get waits for dpkg's locks
# where DPkg::Lock::Timeout says, but apt 2.6 fails at once on its own
# lists and archives locks; so this waits for those as long, looking once
# a second.  An apt that takes the lock between the look and apt-get's own
# try is waited for too.
when_free()
{
	local lock=$1 holder said='' status waited=0
	shift
	if [ ! -r /proc/locks ]; then
		echo "need.sh: without /proc/locks it cannot see who holds $lock; apt-get will say"
		"$@"
		return
	fi
	while :; do
		holder=$(lock_holder "$lock")
		if [ -z "$holder" ]; then
			status=0
			"$@" || status=$?
			[ "$status" -ne 0 ] || return 0
			holder=$(lock_holder "$lock")
			[ -n "$holder" ] || return "$status"
		fi
		if [ -z "$said" ]; then
			echo "need.sh: waiting up to $wait_limit s for $lock, which $holder holds"
			said=yes
		fi
		if [ "$waited" -ge "$wait_limit" ]; then
			echo "need.sh: $lock is still held after $wait_limit s, by $holder" >&2
			return 1
		fi
		sleep 1
		waited=$((waited + 1))
	done
}

# install WHAT NAME...: installs the packages that the rows for the names
# need and lack, naming them first, for WHAT; without root or apt-get it
# names them and the command that installs them, and fails.
install()
{
	local what=$1 packages native architectures='' adding='' package architecture
	local lists='' archives='' left
	shift
	packages=$(missing "$@" | tr '\n' ' ')
	packages=${packages% }
	if [ -z "$packages" ]; then
		echo "need.sh: all that $what need is there"
		return 0
	fi
	native=$(LC_ALL=C.UTF-8 dpkg --print-architecture 2>/dev/null || echo none)
	for package in $packages; do
		case $package in
		*:*)
			architecture=${package#*:}
			[ "$architecture" = "$native" ] ||
			    LC_ALL=C.UTF-8 dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$architecture" ||
			    case " $architectures " in
			    *" $architecture "*) ;;
			    *) architectures="${architectures:+$architectures }$architecture" ;;
			    esac
			;;
		esac
	done

	for architecture in $architectures; do
		adding="${adding}dpkg --add-architecture $architecture && "
	done
	if ! host_root || ! command -v apt-get >/dev/null 2>&1; then
		echo "need.sh: $what need these Debian packages, which are missing: $packages" >&2
		echo "need.sh: install them as root and run again:" \
		    "${adding}apt-get update && apt-get install --no-install-recommends $packages" >&2
		exit 1
	fi

	echo "need.sh: $what need these Debian packages, which are missing: $packages"
	if [ -n "$architectures" ]; then
		echo "need.sh: adding the dpkg architectures $architectures for them first;" \
		    "they stay added (dpkg --remove-architecture takes one away once no" \
		    "package of it is installed)"
		for architecture in $architectures; do
			dpkg --add-architecture "$architecture"
		done
	fi
	echo "need.sh: installing, without recommends: $packages"
	# Where apt keeps its lists and its downloads, as apt-config gives
	# them for this shell to read.
	eval "$(apt-config shell lists Dir::State::Lists/d archives Dir::Cache::Archives/d)"
	if [ -z "$lists" ] || [ -z "$archives" ]; then
		echo "need.sh: apt-config names no folder for apt's lists or downloads" >&2
		exit 1
	fi
	when_free "${lists}lock" apt-get -o DPkg::Lock::Timeout="$wait_limit" update -q
	# shellcheck disable=SC2086
	when_free "${archives}lock" env DEBIAN_FRONTEND=noninteractive \
	    apt-get -o DPkg::Lock::Timeout="$wait_limit" install -y -q --no-install-recommends $packages

	left=$(missing "$@" | tr '\n' ' ')
	if [ -n "$left" ]; then
		echo "need.sh: still missing after the install: $left" >&2
		exit 1
	fi
	echo "need.sh: installed $packages"
}

# A table of targets that would be read wrongly stops need.sh before it
# lists or installs anything.
targets >/dev/null

# Every name needs what every row for "*" names.
if [ "${#names[@]}" -eq 0 ]; then
	if [ -n "$list" ]; then
		rows '*' | while read -r _ package; do echo "$package"; done | sort -u
	else
		install "every preset" '*'
	fi
	exit 0
fi

if ! command -v cmake >/dev/null 2>&1; then
	if [ -n "$list" ]; then
		echo "need.sh: cmake, which lists the presets, is missing; tools/need.sh installs it" >&2
		exit 1
	fi
	echo "need.sh: cmake, which lists the presets, is missing; installing what every preset needs first"
	install "every preset" '*'
fi

# The names that it takes, each where it is written once: the presets,
# as CMake reads them; the legs, as .ci/run lists them; the scripts, in
# the table's header.
if ! presets=$(presets all | awk '!seen[$0]++'); then
	echo "need.sh: cmake could not list the presets" >&2
	exit 1
fi
if ! legs=$(bash .ci/run --legs | sed 's/^/ci-/'); then
	echo "need.sh: .ci/run could not list its legs" >&2
	exit 1
fi
scripts=$(sed -n 's/^# scripts: //p' tools/needs.txt | tr -s ' ' '\n')
for kind in presets legs scripts; do
	if [ -z "${!kind}" ]; then
		echo "need.sh: found no $kind, so it can judge no name" >&2
		exit 1
	fi
done
known=$(printf '%s\n' "$presets" "$legs" "$scripts")
mapfile -t known_names <<<"$known"

# Each name is compared whole: one that holds a newline is none.
for name in "${names[@]}"; do
	found=
	for known_name in "${known_names[@]}"; do
		[ "$name" != "$known_name" ] || found=yes
	done
	[ -z "$found" ] || continue
	echo "need.sh: no preset, CI leg or script is named '$name'" >&2
	echo "need.sh: the presets are: ${presets//$'\n'/ }" >&2
	echo "need.sh: the CI legs are: ${legs//$'\n'/ }" >&2
	echo "need.sh: the scripts are: ${scripts//$'\n'/ }" >&2
	exit 2
done

# Each row of the table has its three fields, and each pattern that it
# names matches a name, so that a row cannot go unread for a typo or a
# leg or preset renamed.
malformed=$(awk '!/^#/ && NF != 0 && NF != 3 { print NR }' tools/needs.txt)
if [ -n "$malformed" ]; then
	echo "need.sh: tools/needs.txt has rows without three fields, on its lines" \
	    "${malformed//$'\n'/ }" >&2
	exit 1
fi
patterns=$(awk '!/^#/ && NF == 3 { print $3 }' tools/needs.txt | tr ',' '\n' | sort -u)
for pattern in $patterns; do
	matched=
	for name in "${known_names[@]}"; do
		# shellcheck disable=SC2254
		case $name in ${pattern#test:}) matched=yes ;; esac
	done
	if [ -z "$matched" ]; then
		echo "need.sh: tools/needs.txt names '$pattern', which matches no preset, CI leg or script" >&2
		exit 1
	fi
done

# Each target of cmake/presets/targets.txt is a preset, so that a row
# whose presets were not written again is not taken for none.
target_presets=$(targets | LC_ALL=C.UTF-8 awk '{ sub(/^test:/, "", $3); print $3 }' | sort -u)
for preset in $target_presets; do
	if ! grep -qxF -- "$preset" <<<"$presets"; then
		echo "need.sh: cmake/presets/targets.txt names '$preset', which is no preset;" \
		    "cmake -P cmake/presets.cmake writes the presets of the table" >&2
		exit 1
	fi
done

if [ -n "$tests" ]; then
	for name in "${names[@]}"; do
		set -- "$@" "test:$name"
	done
fi
# Every name needs what every row for "*" names.
set -- '*' "$@"

# build_depends: debian/control's Build-Depends, the one home of what the
# Debian build needs, a relation a line, as grep-dctrl reads the field.
build_depends()
{
	LC_ALL=C.UTF-8 grep-dctrl --no-field-names --show-field=Build-Depends \
	    --field=Source --regex . debian/control | tr ',' '\n' | sed 's/^[[:space:]]*//; /^$/d'
}

# tools/debian.sh builds without the tests (the nocheck profile), and the
# release's record names what that build needs; the tests' own needs are
# the test:* rows'.
debian=
for name in "${names[@]}"; do
	[ "$name" != debian ] || debian=yes
done

if [ -n "$list" ]; then
	if [ -n "$debian" ] && ! command -v grep-dctrl >/dev/null; then
		echo "need.sh: grep-dctrl, which reads debian/control's Build-Depends, is missing;" \
		    "tools/need.sh debian installs it" >&2
		exit 1
	fi
	{
		rows "$@" | while read -r _ package; do echo "$package"; done
		# The first choice of each relation, by name, that the nocheck
		# build needs.
		if [ -n "$debian" ]; then
			build_depends | LC_ALL=C.UTF-8 awk '!/<[^>]*!nocheck/ {
				sub(/[ (|<\[].*/, ""); sub(/:(any|native)$/, ""); print }'
		fi
	} | sort -u
	exit 0
fi
install "${names[*]}" "$@"
if [ -n "$debian" ]; then
	# dpkg's own check, and apt's own solver for what it finds unmet.
	if ! unmet=$(LC_ALL=C.UTF-8 dpkg-checkbuilddeps -P nocheck debian/control 2>&1); then
		echo "need.sh: debian/control's Build-Depends are not met: ${unmet##*: }"
		relations=$(build_depends | paste -sd, -)
		if ! host_root; then
			echo "need.sh: install them as root and run again: apt-get satisfy" \
			    "--no-install-recommends -P nocheck '$relations'" >&2
			exit 1
		fi
		echo "need.sh: installing them with apt-get satisfy, without recommends"
		eval "$(apt-config shell archives Dir::Cache::Archives/d)"
		when_free "${archives}lock" env DEBIAN_FRONTEND=noninteractive \
		    apt-get -o DPkg::Lock::Timeout="$wait_limit" satisfy -y -q \
		    --no-install-recommends -P nocheck "$relations"
		LC_ALL=C.UTF-8 dpkg-checkbuilddeps -P nocheck debian/control
	fi
fi
