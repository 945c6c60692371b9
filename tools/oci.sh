#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Makes the container image of the static musl programs: one OCI image
# index with an image for each of their platforms, each FROM scratch with
# the program as its entrypoint and its notices beside it, written as an
# OCI layout and archived in a canonical form, so that its bytes, and the
# index's digest, depend on the programs and the source alone.
#
#     tools/oci.sh [--] BUILD FOLDER [INTO]
#
# BUILD is a configured build folder of the project, whose CMake cache
# names the version, the project's URL (SEQUENCE_LISTING_URL, which -D
# sets) and the source tree, whose cmake/source-date-epoch and
# cmake/source-commit date the image and name its commit.  FOLDER holds
# the release's sequence-listing-VERSION-Linux-ARCH.tar.gz archives; the
# image, sequence-listing-VERSION-oci.tar, is written into INTO, FOLDER
# unless named, which must not hold one yet.  buildah makes it, in a container storage of its own that
# goes when the script ends, however it ends.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

[ "${1-}" != -- ] || shift
if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
	echo "usage: tools/oci.sh [--] BUILD FOLDER [INTO]" >&2
	exit 2
fi
for name in "$@"; do
	if [ -z "$name" ]; then
		echo "oci.sh: an empty name names no folder" >&2
		echo "usage: tools/oci.sh [--] BUILD FOLDER [INTO]" >&2
		exit 2
	fi
done
build=$1
folder=$2
into=${3-$2}
# Without the slashes that may end its name, so that a link named with one
# is still seen to be a link.
while [[ $into == ?*/ ]]; do
	into=${into%/}
done

# The archives' architectures, each with the OCI platform of its image.
# These are the presets that link musl statically; riscv64's program
# needs the system's glibc and has no place in an image from scratch.
platforms=(
	x86_64 linux/amd64
	i686 linux/386
	armhf linux/arm/v7
	aarch64 linux/arm64
	s390x linux/s390x
	ppc64le linux/ppc64le
)

# What the image holds, under SPDX's names: our program (MIT), musl's code
# linked into it (MIT, and on armhf musl's own memcpy, BSD-2-Clause) and
# libgcc's start files and helpers (the GCC Runtime Library Exception).
# COPYRIGHT.musl, beside the program, carries musl's notices.
licenses='MIT AND BSD-2-Clause AND GPL-3.0-or-later WITH GCC-exception-3.1'

cache=$build/CMakeCache.txt
if [ ! -f "$cache" ]; then
	echo "oci.sh: $build is no configured build folder: it has no CMakeCache.txt" >&2
	exit 1
fi
# cached NAME: the value of a variable in the build's CMake cache.
cached()
{
	local value
	value=$(sed -n "s/^$1:[A-Z]*=//p" "$cache")
	if [ -z "$value" ]; then
		echo "oci.sh: $cache sets no $1" >&2
		return 1
	fi
	echo "$value"
}
version=$(cached CMAKE_PROJECT_VERSION)
url=$(cached SEQUENCE_LISTING_URL)
source=$(cached CMAKE_HOME_DIRECTORY)

# source_fact FILE FORMAT: what git archive wrote into the source's FILE,
# or, in a checkout, what git says of its commit in the same format.
source_fact()
{
	local value
	value=$(cat "$source/$1")
	# shellcheck disable=SC2016
	case $value in
	'$Format:'*)
		value=$(git -C "$source" log -1 --format="$2" HEAD)
		;;
	esac
	echo "$value"
}
epoch=$(source_fact cmake/source-date-epoch %ct)
revision=$(source_fact cmake/source-commit %H)
if [ -d "$source/.git" ] && [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
	echo "oci.sh: $source has uncommitted changes; the image names its last commit," \
	    "$revision, all the same" >&2
fi
case $epoch in
'' | *[!0-9]*)
	echo "oci.sh: cmake/source-date-epoch holds no time: '$epoch'" >&2
	exit 1
	;;
esac
if ! [[ $revision =~ ^[0-9a-f]{40}$ ]]; then
	echo "oci.sh: cmake/source-commit holds no commit: '$revision'" >&2
	exit 1
fi
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
name=sequence-listing-$version

# Every archive is there, and the image can be written where it goes, or
# nothing is made.
for ((index = 0; index < ${#platforms[@]}; index += 2)); do
	if [ ! -f "$folder/$name-Linux-${platforms[index]}.tar.gz" ]; then
		echo "oci.sh: $folder holds no $name-Linux-${platforms[index]}.tar.gz for" \
		    "${platforms[index + 1]}" >&2
		exit 1
	fi
done
above=$into
while [ ! -e "$above" ] && [ ! -L "$above" ]; do
	above=$(dirname -- "$above")
done
why=
if [ -L "$into" ]; then
	why="it is a link"
elif [ "$above" != "$into" ] && [ ! -d "$above" ]; then
	why="$above is not a folder"
elif [ ! -d "$above" ]; then
	why="it is not a folder"
elif [ ! -w "$above" ] || [ ! -x "$above" ]; then
	why="this user cannot write in $above"
elif [ -e "$into/$name-oci.tar" ] || [ -L "$into/$name-oci.tar" ]; then
	why="it holds $name-oci.tar already"
fi
if [ -n "$why" ]; then
	echo "oci.sh: refusing to write the image into $into: $why" >&2
	exit 1
fi

tools=$(dirname "$0")
"$tools/need.sh" oci

temp_dir
work=$temp
case $(realpath "$work") in
/var/lib/* | /var/cache/*)
	echo "oci.sh: TMPDIR lies in a folder that buildah's namespace hides: $work" >&2
	exit 1
	;;
esac
mkdir "$work/tmp" "$work/run" "$work/storage" "$work/var-lib" "$work/var-cache" "$work/cni" "$work/layout"
# buildah reads only what lies here: no configuration of the machine's or
# the user's, and a storage of the script's own.
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache
export CONTAINERS_CONF=$work/containers.conf CONTAINERS_REGISTRIES_CONF=$work/registries.conf
export CONTAINERS_STORAGE_CONF=$work/storage.conf
# Its network configuration, which it locks even where nothing runs.
printf '[engine]\nimage_copy_tmp_dir = "%s"\n[network]\nnetwork_config_dir = "%s"\n' "$TMPDIR" "$work/cni" \
    >"$CONTAINERS_CONF"
: >"$CONTAINERS_REGISTRIES_CONF"
cat >"$CONTAINERS_STORAGE_CONF" <<-END
[storage]
driver = "vfs"
graphroot = "$work/storage"
runroot = "$work/run"
END
echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$work/policy.json"

# buildah as root keeps a cache of blobs in /var/lib/containers and a
# lock in /var/cache/containers, which no option moves; it runs in a
# mount namespace of its own, in which folders of the work folder stand
# for /var/lib and /var/cache, so that they go with it.
buildah_()
{
	if [ "$(id -u)" -eq 0 ]; then
		# shellcheck disable=SC2016
		unshare --mount --propagation private sh -c \
		    'mount --bind "$1/var-lib" /var/lib && mount --bind "$1/var-cache" /var/cache &&
		    shift && exec "$@"' \
		    sh "$work" buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs "$@"
	else
		buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs "$@"
	fi
}

cat >"$work/Containerfile" <<-'END'
FROM scratch
COPY --chown=0:0 --chmod=0755 bin/sequence-listing /sequence-listing
COPY --chown=0:0 --chmod=0644 share/doc/sequence-listing/LICENSE share/doc/sequence-listing/COPYRIGHT.musl /
ENTRYPOINT ["/sequence-listing"]
END

annotations=(
	"org.opencontainers.image.title=sequence-listing"
	"org.opencontainers.image.version=$version"
	"org.opencontainers.image.revision=$revision"
	"org.opencontainers.image.created=$created"
	"org.opencontainers.image.licenses=$licenses"
	"org.opencontainers.image.url=$url"
	"org.opencontainers.image.source=$url"
)
annotate=()
for annotation in "${annotations[@]}"; do
	annotate+=(--annotation "$annotation")
done

for ((index = 0; index < ${#platforms[@]}; index += 2)); do
	arch=${platforms[index]}
	platform=${platforms[index + 1]}
	archive=$folder/$name-Linux-$arch.tar.gz
	context=$work/context-$arch
	mkdir "$context"
	tar -xzf "$archive" -C "$context" --strip-components=1 --no-same-owner \
	    "$name-Linux-$arch/bin/sequence-listing" \
	    "$name-Linux-$arch/share/doc/sequence-listing/LICENSE" \
	    "$name-Linux-$arch/share/doc/sequence-listing/COPYRIGHT.musl"
	echo "oci.sh: $platform from ${archive##*/}"
	buildah_ build --quiet --platform "$platform" --manifest sequence-listing \
	    --timestamp "$epoch" --squash --identity-label=false --omit-history "${annotate[@]}" \
	    -f "$work/Containerfile" "$context" >/dev/null
done

buildah_ manifest push --quiet --all --format oci --signature-policy "$work/policy.json" \
    --digestfile "$work/digest" sequence-listing "oci:$work/layout:sequence-listing:$version"

# Archived as the release's other tar archives are: sorted, owned by root,
# dated by the source, folders 0755 and files 0644, whatever the umask.
mkdir -p -- "$into"
tar -C "$work/layout" --sort=name --format=gnu --mtime="@$epoch" --owner=root:0 --group=root:0 \
    --mode=u=rwX,go=rX -cf "$work/$name-oci.tar" -- blobs index.json oci-layout
chmod 644 "$work/$name-oci.tar"
mv -- "$work/$name-oci.tar" "$into/"
echo "oci.sh: $into/$name-oci.tar: the image index $(cat "$work/digest")"
