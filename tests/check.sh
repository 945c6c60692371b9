#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test: on Linux, and for 32-bit Windows,
# cross-compiled with mingw-w64 and run under Wine.  Tools that are missing
# are installed with apt where that is possible; where it is not, the
# script stops and names the packages, rather than skip a target.
set -eu

cd "$(dirname "$0")/.."

# Each line: a file that must exist, and the Debian package that brings it.
linux_needs='
/usr/bin/cmake cmake
/usr/bin/g++ g++
/usr/bin/python3 python3
/usr/bin/tmux tmux
/usr/src/googletest/CMakeLists.txt googletest
/usr/include/gtest/gtest.h libgtest-dev
'
windows_needs='
/usr/bin/i686-w64-mingw32-g++-posix g++-mingw-w64-i686
/usr/bin/wine wine
/usr/lib/wine/wine wine32:i386
'

missing()
{
	printf '%s\n' "$1" | while read -r file package; do
		[ -z "$file" ] || [ -e "$file" ] || printf '%s ' "$package"
	done
}

require()
{
	packages=$(missing "$1")
	packages=${packages% }
	[ -n "$packages" ] || return 0
	foreign=
	case $packages in
	*:i386*) foreign='dpkg --add-architecture i386 && ' ;;
	esac
	if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
		echo "check.sh: missing packages: $packages" >&2
		echo "check.sh: install them as root (${foreign}apt-get update &&" \
		    "apt-get install $packages) and run again" >&2
		exit 1
	fi
	echo "check.sh: installing $packages"
	[ -z "$foreign" ] || dpkg --add-architecture i386
	apt-get update -q
	# shellcheck disable=SC2086
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q $packages
}

require "$linux_needs"
cmake --workflow --preset dev

require "$windows_needs"
cmake --workflow --preset windows-i686
