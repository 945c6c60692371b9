#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Runs a command in the environment that the build gives Wine.  Wine leaves
# the folder that held its wineserver's socket in /tmp: Debian's Wine names
# it wine-XXXXXX in the prefix, upstream's uses .wine-UID, and in it
# server-DEVICE-INODE after the prefix's numbers.  So where no wineserver
# ran before, this waits for the one that the command started, even when
# the command is interrupted, then removes that folder, and its parent once
# empty.  A wineserver that already ran belongs to whoever started it, as
# does one that the command is (wineserver -p keeps one for later
# commands): its folder goes with a command after which none runs, such as
# wineserver -k or wineserver -w.
#
#     build/PRESET/wine-environment COMMAND [ARG...]
#
# CMake configures it into a Windows preset's build folder where Wine is
# found, and fills these in from the toolchain's WINE_ENVIRONMENT: the
# prefix, and the command that gives Wine its environment.
prefix='@prefix@'
with_environment()
{
	@words@ "$@"
}
exec_with_environment()
{
	exec @words@ "$@"
}
# The folders of the prefix's wineserver, in the variable servers.
find_servers()
{
	servers=
	[ -d "$prefix" ] || return 0
	# shellcheck disable=SC2046,SC2183
	name=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
	for folder in /tmp/wine-*/"$name" /tmp/.wine-*/"$name"; do
		if [ -d "$folder" ] && [ -O "$folder" ]; then
			servers="$servers $folder"
		fi
	done
}
running()
{
	find_servers
	for folder in $servers; do
		[ ! -S "$folder/socket" ] || return 0
	done
	return 1
}
# A benchmark runs its commands here, against a wineserver that it keeps,
# so those cost no more than they must.
if [ "${1-}" != wineserver ] && running; then
	exec_with_environment "$@"
fi
signal=
trap 'signal=129' HUP
trap 'signal=130' INT
trap 'signal=143' TERM
with_environment "$@"
status=$?
if [ "${1-}" != wineserver ]; then
	# Wine 10's wineserver -w fails where the server has ended already.
	with_environment wineserver -w || :
fi
running || for folder in $servers; do
	rm -rf "$folder"
	# Another prefix's wineserver may still hold the parent.
	rmdir "${folder%/*}" 2>/dev/null || :
done
exit "${signal:-$status}"
