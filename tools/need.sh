#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes sure that what the presets, legs or scripts named need is there, as
# tools/needs.txt lists it.  Where something is missing, it first says which
# Debian packages it will install, and which foreign dpkg architectures it
# will add for them, then installs them with apt-get, without recommends, as
# root.  Without root or apt-get it names the packages and the command that
# installs them, and fails.
#
#     tools/need.sh [--list] [--tests] NAME...
#
# A preset's name stands for what building its package needs; with --tests
# each name also stands for what its tests need (test:NAME in the table).
# With --list it installs nothing and prints every package that the names
# need, a line each, installed or not.
set -euf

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
if [ "$#" -eq 0 ]; then
	echo "usage: tools/need.sh [--list] [--tests] NAME..." >&2
	exit 2
fi
if [ -n "$tests" ]; then
	for name in "$@"; do
		set -- "$@" "test:$name"
	done
fi

# rows NAME...: the rows of the table that any of the names needs.
rows()
{
	grep -v '^#' tools/needs.txt | while read -r need package for; do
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
	echo "need.sh: all that $* need is there"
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
	echo "need.sh: $* need these Debian packages, which are missing: $packages" >&2
	echo "need.sh: install them as root and run again:" \
	    "${adding}apt-get update && apt-get install --no-install-recommends $packages" >&2
	exit 1
fi

echo "need.sh: $* need these Debian packages, which are missing: $packages"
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
