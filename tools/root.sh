# shellcheck shell=bash
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Fresh Debian roots, for the clean-room rebuild and for CI's other Debian
# releases.  Sourced after tools/lib.sh:
#
#     new_root SUITE ARCHITECTURES [OPTION...]
#         makes a Debian SUITE root for the dpkg architectures
#         (comma-separated) with mmdebstrap, runs the mmdebstrap options'
#         hooks in it, and removes it; it fails where a hook fails
#     root_sources SUITE
#         the machine's own apt sources, for a root of its own release
#     root_cache SUITE
#         the mmdebstrap options, into the array root_cache_options, that
#         draw a SUITE root's packages from the cache that
#         SEQUENCE_LISTING_APT_CACHE names, where it names one, and put
#         those that the root downloads there as it ends, or before its
#         customize hooks where root_cache_first is set; root_cache_keep
#         then adds them to the cache
#     in_root [--no-net] COMMAND...
#         prints the --customize-hook option that runs the command in the
#         root, as its root user, with /proc, /sys and /dev, the root
#         of a mount namespace of its own, and with a network of its own
#         that has nothing in it where --no-net is given
#
# mmdebstrap runs in its unshare mode: as root, or as an ordinary user with
# subordinate ids in /etc/subuid and /etc/subgid, in namespaces of its own
# that end with it, so that nothing it mounts outlives it.  The root exists
# only while it runs, as a folder in /var/tmp, which it removes when it
# ends, however it ends: on SIGINT, SIGTERM or SIGHUP it waits for what it
# runs to end and removes the root before it exits.  What the hooks need
# goes in and out with mmdebstrap's own copy-in, copy-out, upload and
# download hooks, which write as the user who runs it.
#
# The root's packages come from the mirrors that root_mirrors holds, as
# mmdebstrap takes them (a URL, a sources line or a sources file); where it
# holds none, a root of this machine's own Debian release comes from the
# machine's own apt sources, and any other from mmdebstrap's default
# mirror.
root_mirrors=()

# The cache is a folder of .deb files, as apt keeps them in
# /var/cache/apt/archives, which roots made at once share, with a folder
# for each Debian release.  It holds only what apt downloaded in those
# roots, each file checked then against the archive's signed index, and
# apt takes a file from it as from its own cache, by its name and size; so
# the folder must be one that only its owner writes, as lib.sh's sandbox
# judges before it binds it.  A root reads a copy of its release's folder,
# made before mmdebstrap starts, since tar, which copies it in, fails on a
# file whose links change as it reads it; what a root downloaded comes out
# into a folder of its own, and each file joins the cache by a rename, so
# that another root never takes half a file.
root_cache_options=()
root_cache_incoming=
root_cache_first=
root_cache_folder=
root_cache()
{
	local file
	root_cache_options=()
	root_cache_incoming=
	[ -n "${SEQUENCE_LISTING_APT_CACHE-}" ] || return 0
	if [[ ! $1 =~ ^[a-z]+$ ]]; then
		echo "root.sh: '$1' is no Debian release's codename, for a folder of the package cache" >&2
		return 1
	fi
	root_cache_folder=$SEQUENCE_LISTING_APT_CACHE/$1
	mkdir -p -- "$root_cache_folder"
	root_cache_incoming=$(mktemp -d -- "$SEQUENCE_LISTING_APT_CACHE/incoming.XXXXXXXXXX")
	on_exit rm -rf -- "$root_cache_incoming"
	mkdir "$root_cache_incoming/in" "$root_cache_incoming/out"
	for file in "$root_cache_folder"/*.deb; do
		[ ! -f "$file" ] || cp --reflink=auto -- "$file" "$root_cache_incoming/in/"
	done
	# mmdebstrap removes the essential packages' files once it has
	# installed them, which the cache keeps instead.
	# shellcheck disable=SC2016
	root_cache_options=(--skip=essential/unlink
	    '--setup-hook=mkdir -p "$1"/var/cache/apt/archives/partial'
	    "--setup-hook=sync-in $root_cache_incoming/in /var/cache/apt/archives/"
	    "--customize-hook=sync-out /var/cache/apt/archives $root_cache_incoming/out")
}

# root_cache_keep: the .deb files that the root downloaded join the cache.
root_cache_keep()
{
	local file
	[ -n "$root_cache_incoming" ] || return 0
	for file in "$root_cache_incoming"/out/*.deb; do
		if [ -f "$file" ] && [ ! -L "$file" ]; then
			mv -f -- "$file" "$root_cache_folder/"
		fi
	done
	rm -rf -- "$root_cache_incoming"
	unset 'cleanups[-1]'
	root_cache_incoming=
}

# root_sources SUITE: the machine's own apt sources file, where SUITE is
# the machine's own Debian release and root_mirrors names none; for
# mmdebstrap's other callers (sbuild's roots) too.
root_sources()
{
	local sources
	[ "${#root_mirrors[@]}" -eq 0 ] || return 0
	[ "$1" = "$(. /etc/os-release && echo "$VERSION_CODENAME")" ] || return 0
	for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
		if [ -f "$sources" ]; then
			echo "$sources"
			return 0
		fi
	done
}

new_root()
{
	local suite=$1 architectures=$2 sources
	local -a mirrors=("${root_mirrors[@]}")
	shift 2
	sources=$(root_sources "$suite")
	[ -z "$sources" ] || mirrors=("$sources")
	echo "root.sh: making a Debian $suite root for $architectures in /var/tmp;" \
	    "it goes when mmdebstrap ends"
	# mmdebstrap takes SIGINT as its cue to stop and remove the root, and
	# exits with a status of its own, after which bash would not act on a
	# SIGINT that it got too.  So mmdebstrap runs in a process group of its
	# own, which job control gives it, while this shell waits for it, and
	# a signal to the script is passed on to it (stop_root) as the script
	# ends.
	root_cache "$suite"
	# The cache takes the root's downloads last, after every hook of the
	# caller's has installed what it needs, or where root_cache_first is
	# set, as for a caller whose hooks purge apt and its cache, before them.
	local -a first=() last=()
	if [ -n "$root_cache_first" ]; then
		first=("${root_cache_options[@]:3}")
	else
		last=("${root_cache_options[@]:3}")
	fi
	set -m
	TMPDIR=/var/tmp mmdebstrap --quiet --mode=unshare --variant=apt \
	    --architectures="$architectures" --format=null "${root_cache_options[@]:0:3}" \
	    "${first[@]}" "$@" "${last[@]}" "$suite" /dev/null "${mirrors[@]}" </dev/null &
	root_pid=$!
	set +m
	on_exit stop_root
	local status=0
	wait "$root_pid" || status=$?
	root_pid=
	unset 'cleanups[-1]'
	[ "$status" -ne 0 ] || root_cache_keep
	return "$status"
}

root_pid=
stop_root()
{
	[ -n "$root_pid" ] || return 0
	echo "root.sh: stopping mmdebstrap, which removes the root" >&2
	kill -INT -- "-$root_pid" 2>/dev/null || true
	wait "$root_pid" || true
	root_pid=
}

in_root()
{
	local net='' word
	if [ "$1" = --no-net ]; then
		net=' --net'
		shift
	fi
	# The root is made a mount point, in a mount namespace that ends with
	# the command, since a command in it that makes a mount namespace of
	# its own (buildah's, for one) can change the propagation only of one;
	# and it becomes the namespace's root by pivot_root rather than chroot,
	# since the kernel refuses user namespaces, which another user's
	# sandbox needs, to a process in a chroot; the machine's umount then
	# detaches the machine's tree, which a root need not hold a umount of
	# its own for.  mmdebstrap runs the hook with sh, which takes each word
	# as it stands in single quotes, a single quote in it as '\''.
	# shellcheck disable=SC2016
	printf -- '--customize-hook=unshare --mount%s sh -c '\''unmount=$(command -v umount) && mount --rbind "$1" "$1" && cd "$1" && mkdir .old-root && pivot_root . .old-root && "/.old-root$unmount" -l /.old-root && rmdir /.old-root && shift && exec "$@"'\'' sh "$1"' "$net"
	printf -- ' env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8'
	for word in "TERM=${TERM:-dumb}" "$@"; do
		printf " '%s'" "${word//\'/\'\\\'\'}"
	done
}
