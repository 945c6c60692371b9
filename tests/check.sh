#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test for each target named by its
# preset: by default Linux (dev), 32-bit Windows cross-compiled with
# mingw-w64 and run under Wine (windows-i686), and "linux", the seven
# shipped Linux programs, static on musl for x86-64, i686, armhf, aarch64,
# s390x and ppc64le and dynamic on glibc for riscv64, run natively or under
# qemu-user.  Tools that are missing are installed with apt where that is
# possible, with the foreign dpkg architectures that musl's libraries need;
# where it is not, the script stops and names the packages, rather than
# skip a target.
#
#     tests/check.sh [PRESET... | linux]
set -eu

cd "$(dirname "$0")/.."

linux='linux-x86_64 linux-i686 linux-armhf linux-aarch64 linux-s390x linux-ppc64le
    linux-riscv64'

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
	linux-x86_64)
		echo "/usr/lib/x86_64-linux-musl/musl-gcc.specs musl-tools"
		;;
	linux-riscv64)
		echo "/usr/bin/riscv64-linux-gnu-g++ g++-riscv64-linux-gnu"
		echo "/usr/bin/qemu-riscv64-static qemu-user-static"
		;;
	linux-*)
		# The GNU triplet of the cross compiler, and the Debian
		# architecture and multiarch folder of its musl.
		case $1 in
		linux-i686) triplet=i686-linux-gnu arch=i386 musl=i386-linux-musl ;;
		linux-armhf) triplet=arm-linux-gnueabihf arch=armhf musl=arm-linux-musleabihf ;;
		linux-aarch64) triplet=aarch64-linux-gnu arch=arm64 musl=aarch64-linux-musl ;;
		linux-ppc64le) triplet=powerpc64le-linux-gnu arch=ppc64el musl=powerpc64le-linux-musl ;;
		*) triplet=${1#linux-}-linux-gnu arch=${1#linux-} musl=${1#linux-}-linux-musl ;;
		esac
		echo "/usr/bin/$triplet-g++ g++-$triplet"
		echo "/usr/lib/$musl/musl-gcc.specs musl-dev:$arch"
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
	# Packages of another architecture need it added to dpkg first.
	architectures=$(printf '%s\n' "$packages" | tr ' ' '\n' |
	    sed -n 's/.*:\(.*\)/\1/p' | sort -u)
	foreign=
	for architecture in $architectures; do
		foreign="${foreign}dpkg --add-architecture $architecture && "
	done
	if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
		echo "check.sh: missing packages: $packages" >&2
		echo "check.sh: install them as root (${foreign}apt-get update &&" \
		    "apt-get install $packages) and run again" >&2
		exit 1
	fi
	for architecture in $architectures; do
		echo "check.sh: adding the dpkg architecture $architecture"
		dpkg --add-architecture "$architecture"
	done
	echo "check.sh: installing $packages"
	apt-get update -q
	# shellcheck disable=SC2086
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q $packages
}

[ "$#" -gt 0 ] || set -- dev windows-i686 linux
presets=
for preset in "$@"; do
	case $preset in
	linux) presets="$presets $linux" ;;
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
