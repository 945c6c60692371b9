#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes sure that what the presets, legs or scripts named need is there, as
# tools/needs.txt lists it; with no name, what every one of them needs.
# Where something is missing, it first says which Debian packages it will
# install, and which foreign dpkg architectures it will add for them, then
# installs them with apt-get, without recommends, as root.  Without root or
# apt-get it names the packages and the command that installs them, and
# fails.  A name that no row of the table names is an error.
#
#     tools/need.sh [--list] [--tests] [NAME...]
#
# A preset's name stands for what building its package needs; with --tests
# each name also stands for what its tests need (test:NAME in the table).
# With --list it installs nothing and prints every package that the names
# need, a line each, installed or not.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"
set -f

cd "$(dirname "$0")/.."
list=
tests=
while [ "$#" -gt 0 ]; do
	case $1 in
	--list) list=yes ;;
	--tests) tests=yes ;;
	*) break ;;
	esac
	shift
done
case ${1-} in
-*)
	echo "usage: tools/need.sh [--list] [--tests] [NAME...]" >&2
	exit 2
	;;
esac

# Each name must be one that a row names, by itself or by a pattern that
# is more than a bare "*", so that a mistyped name cannot pass for one
# that needs nothing.
patterns=$(grep -v '^#' tools/needs.txt | awk 'NF == 3 { print $3 }' | tr ',' '\n' | sort -u)
for name in "$@"; do
	known=
	for pattern in $patterns; do
		case $pattern in '*' | 'test:*') continue ;; esac
		# shellcheck disable=SC2254
		case $name in $pattern) known=yes ;; esac
		if [ -n "$tests" ]; then
			# shellcheck disable=SC2254
			case test:$name in $pattern) known=yes ;; esac
		fi
	done
	if [ -z "$known" ]; then
		named=$(echo "$patterns" | grep -vx -e '\*' -e 'test:\*' | sed 's/^test://' | sort -u)
		echo "need.sh: tools/needs.txt names nothing for '$name'; it names: ${named//$'\n'/ }" >&2
		exit 2
	fi
done
names=("$@")
if [ -n "$tests" ]; then
	for name in "${names[@]}"; do
		set -- "$@" "test:$name"
	done
fi
# Every name needs what every row for "*" names.
set -- '*' "$@"

# rows NAME...: the rows of the table that any of the names needs.
rows()
{
	grep -v '^#' tools/needs.txt | while read -r need package for; do
		# shellcheck disable=SC2254
		[ -n "$need" ] || continue
		for name in "$@"; do
			matched=
			for pattern in $(printf '%s\n' "$for" | tr ',' ' '); do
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
	[ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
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

if [ -n "$list" ]; then
	rows "$@" | while read -r _ package; do echo "$package"; done | sort -u
	exit 0
fi

packages=$(missing "$@" | tr '\n' ' ')
packages=${packages% }
if [ -z "$packages" ]; then
	echo "need.sh: all that ${names[*]:-every preset} need is there"
	exit 0
fi
native=$(dpkg --print-architecture 2>/dev/null || echo none)
architectures=
for package in $packages; do
	case $package in
	*:*)
		architecture=${package#*:}
		[ "$architecture" = "$native" ] ||
		    dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$architecture" ||
		    case " $architectures " in
		    *" $architecture "*) ;;
		    *) architectures="${architectures:+$architectures }$architecture" ;;
		    esac
		;;
	esac
done

adding=
for architecture in $architectures; do
	adding="${adding}dpkg --add-architecture $architecture && "
done
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
	echo "need.sh: ${names[*]:-every preset} need these Debian packages, which are missing: $packages" >&2
	echo "need.sh: install them as root and run again:" \
	    "${adding}apt-get update && apt-get install --no-install-recommends $packages" >&2
	exit 1
fi

echo "need.sh: ${names[*]:-every preset} need these Debian packages, which are missing: $packages"
if [ -n "$architectures" ]; then
	echo "need.sh: adding the dpkg architectures $architectures for them first;" \
	    "they stay added (dpkg --remove-architecture takes one away once no" \
	    "package of it is installed)"
	for architecture in $architectures; do
		dpkg --add-architecture "$architecture"
	done
fi
echo "need.sh: installing, without recommends: $packages"
apt-get -o DPkg::Lock::Timeout=600 update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
    --no-install-recommends $packages

left=$(missing "$@" | tr '\n' ' ')
if [ -n "$left" ]; then
	echo "need.sh: still missing after the install: $left" >&2
	exit 1
fi
echo "need.sh: installed $packages"
