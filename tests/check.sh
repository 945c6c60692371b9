#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the program and runs every test for each target named by its
# preset: by default Linux (dev), 32-bit Windows cross-compiled with
# mingw-w64 and run under Wine on msvcrt and on UCRT (windows-i686,
# windows-i686-ucrt), and "linux", the shipped Linux programs: the presets
# named linux-ARCH, static on musl or dynamic on glibc, run natively or
# under qemu-user.  Tools that are missing are installed with apt where that is
# possible, with the foreign dpkg architectures that musl's libraries need;
# where it is not, the script stops and names the packages, rather than
# skip a target.
#
#     tests/check.sh [--install-only] [PRESET... | linux]
#
# With --install-only it installs what the presets need and stops.
set -eu

cd "$(dirname "$0")/.."

# preset_variable PRESET NAME: a cache variable that the preset sets.
preset_variable()
{
	cmake --preset "$1" -N | sed -n "s/^ *$2=\"\(.*\)\"\$/\1/p"
}

# needs PRESET: what building and testing the preset takes, a line each: a
# command on PATH, a file that must exist, or "installed" for a package that
# brings neither, and the Debian package.
needs()
{
	cat <<-EOF
	g++ g++
	python3 python3
	tmux tmux
	/usr/src/googletest/CMakeLists.txt googletest
	/usr/include/gtest/gtest.h libgtest-dev
	EOF
	case $1 in
	deb-check)
		echo "dpkg-shlibdeps dpkg-dev"
		echo "lintian lintian"
		echo "man man-db"
		;;
	deb)
		echo "dpkg-shlibdeps dpkg-dev"
		;;
	windows-*)
		cat <<-EOF
		i686-w64-mingw32-g++-posix g++-mingw-w64-i686
		wine wine
		/usr/lib/wine/wine wine32:i386
		EOF
		;;
	linux-*)
		# The compiler and its C library come from the preset; Debian
		# names the architecture.
		triplet=$(preset_variable "$1" TARGET_TRIPLET)
		libc=$(preset_variable "$1" TARGET_LIBC)
		arch=$(dpkg-architecture -t "$triplet" -qDEB_HOST_ARCH 2>/dev/null)
		if [ "$arch" = "$(dpkg --print-architecture)" ]; then
			echo "$triplet-g++ g++"
			musl_package='musl-tools'
		else
			echo "$triplet-g++ g++-$triplet"
			echo "qemu-aarch64-static qemu-user-static"
			musl_package=musl-dev:$arch
		fi
		[ "$libc" != musl ] || echo "installed $musl_package"
		;;
	esac
}

missing()
{
	printf '%s\n' "$1" | while read -r need package; do
		case $need in
		'') ;;
		/*) [ -e "$need" ] || printf '%s\n' "$package" ;;
		installed)
			[ "$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
			    printf '%s\n' "$package"
			;;
		*) command -v "$need" >/dev/null 2>&1 || printf '%s\n' "$package" ;;
		esac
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

# The presets are read with CMake, and dpkg-architecture names their
# architectures, so these come first.
require "cmake cmake
dpkg-architecture dpkg-dev"

install_only=
if [ "${1-}" = --install-only ]; then
	install_only=yes
	shift
fi

[ "$#" -gt 0 ] || set -- dev windows-i686 windows-i686-ucrt linux
presets=
for preset in "$@"; do
	case $preset in
	linux) presets="$presets $(tests/presets.sh 'linux-*' | tr '\n' ' ')" ;;
	*) presets="$presets $preset" ;;
	esac
done

all_needs=
for preset in $presets; do
	all_needs="$all_needs
$(needs "$preset")"
done
require "$all_needs"
[ -z "$install_only" ] || exit 0

for preset in $presets; do
	echo "check.sh: $preset"
	cmake --workflow --preset "$preset"
done
