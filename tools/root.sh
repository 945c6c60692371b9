# shellcheck shell=bash
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Fresh Debian roots for the clean-room rebuild and for CI's other Debian
# release, made with mmdebstrap from the configured Debian mirror, used and
# removed.  Sourced after tools/lib.sh by those scripts, which must run as
# root:
#
#     make_root SUITE ARCHITECTURES   a new root in $root (mktemp), with the
#                                     dpkg architectures, comma-separated,
#                                     removed when the script ends
#     in_root [--no-net] COMMAND...   runs a command in it, with /proc, /sys
#                                     and /dev (with /dev/pts and /dev/shm)
#     remove_root                     removes it, unless something is mounted
#                                     in it
#
# Every mount is made in a private mount namespace of in_root's own, so
# that it vanishes when the command ends, however it ends; remove_root
# checks that nothing under the root is mounted before it removes it, since
# rm -rf would walk into a mounted /dev or /sys, the host's own.

root=

# The machine's own apt sources serve a root of its own release; another
# release comes from mmdebstrap's default mirror.
root_sources()
{
	[ "$1" = "$(. /etc/os-release && echo "$VERSION_CODENAME")" ] || return 0
	for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
		if [ -f "$sources" ]; then
			echo "$sources"
			return 0
		fi
	done
}

make_root()
{
	temp_dir /var/tmp
	# shellcheck disable=SC2154
	root=$temp
	on_exit remove_root
	echo "root.sh: making a Debian $1 root for $2 in $root"
	# shellcheck disable=SC2046
	mmdebstrap --quiet --variant=apt --architectures="$2" --skip=cleanup/apt/lists \
	    "$1" "$root" $(root_sources "$1")
}

in_root()
{
	net=
	if [ "$1" = --no-net ]; then
		net=--net
		shift
	fi
	# shellcheck disable=SC2016
	unshare --mount --propagation private $net --fork sh -ec '
		root=$1
		shift
		mount -t proc proc "$root/proc"
		mount --rbind /sys "$root/sys"
		mount --make-rslave "$root/sys"
		mount --rbind /dev "$root/dev"
		mount --make-rslave "$root/dev"
		exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
		    LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"' sh "$root" "$@"
}

remove_root()
{
	[ -n "$root" ] && [ -d "$root" ] || return 0
	if grep -q " ${root}[/ ]" /proc/self/mounts; then
		echo "root.sh: something is still mounted in $root, which therefore stays:" >&2
		grep " ${root}[/ ]" /proc/self/mounts >&2
		return 1
	fi
	echo "root.sh: removing $root"
	rm -rf "$root"
}
