#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test for each target named by its
# preset: by default Linux (dev) and 32-bit Windows cross-compiled with
# mingw-w64 and run under Wine (windows-i686); "cross" stands for the six
# other Linux architectures, cross-compiled and run under qemu-user.  Tools
# that are missing are installed with apt where that is possible; where it
# is not, the script stops and names the packages, rather than skip a
# target.
#
#     tests/check.sh [PRESET... | cross]
set -eu

cd "$(dirname "$0")/.."

cross='linux-i686 linux-armhf linux-aarch64 linux-s390x linux-ppc64le linux-riscv64'

# needs PRESET: what building and testing the preset takes, a line each: a
# file that must exist, and the Debian package that brings it.
needs()
{
	cat <<-EOF
	/usr/bin/cmake cmake
	/usr/bin/g++ g++
	/usr/bin/python3 python3
	/usr/bin/tmux tmux
	/usr/src/googletest/CMakeLists.txt googletest
	/usr/include/gtest/gtest.h libgtest-dev
	EOF
	case $1 in
	windows-i686)
		cat <<-EOF
		/usr/bin/i686-w64-mingw32-g++-posix g++-mingw-w64-i686
		/usr/bin/wine wine
		/usr/lib/wine/wine wine32:i386
		EOF
		;;
	linux-*)
		case $1 in
		linux-armhf) triplet=arm-linux-gnueabihf ;;
		linux-ppc64le) triplet=powerpc64le-linux-gnu ;;
		*) triplet=${1#linux-}-linux-gnu ;;
		esac
		echo "/usr/bin/$triplet-g++ g++-$triplet"
		echo "/usr/bin/qemu-aarch64-static qemu-user-static"
		;;
	esac
}

missing()
{
	printf '%s\n' "$1" | while read -r file package; do
		[ -z "$file" ] || [ -e "$file" ] || printf '%s\n' "$package"
	done | sort -u | tr '\n' ' '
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

[ "$#" -gt 0 ] || set -- dev windows-i686
presets=
for preset in "$@"; do
	case $preset in
	cross) presets="$presets $cross" ;;
	*) presets="$presets $preset" ;;
	esac
done

all_needs=
for preset in $presets; do
	all_needs="$all_needs
$(needs "$preset")"
done
require "$all_needs"

for preset in $presets; do
	echo "check.sh: $preset"
	cmake --workflow --preset "$preset"
done
