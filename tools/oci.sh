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
#     tools/oci.sh [--] INTO BUILD...
#     tools/oci.sh --labels BUILD
#
# Each BUILD is a configured build folder of the project in which cpack
# has made the .tar.gz archive.  Its facts.json (cmake/facts.cmake, which
# CPack completes) says all that the image takes: the name, version,
# commit, source date and URL, which every build must share, and the
# build's OCI platform and licences, the archive, and where the program
# and its notices lie in the archive's top folder.  A build whose program
# has no OCI platform is left out, and named.  Each platform's manifest
# carries the annotations that labels_filter below makes of its build's
# facts, and its config the same as labels, which podman, docker and
# skopeo inspect show; the index lists the platforms in C's order.  With
# --labels, the script prints those of BUILD as a JSON object and makes
# nothing: the tests hold the image to them.
# The image, NAME-VERSION-oci.tar, is written into INTO, which must not
# hold one yet.  It needs buildah, unshare and mount (tools/needs.txt),
# and runs buildah in a container storage of its own that goes when the
# script ends, however it ends.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/lib.sh"

usage()
{
	echo "usage: tools/oci.sh [--] INTO BUILD..." >&2
	echo "       tools/oci.sh --labels BUILD" >&2
	exit 2
}

# The names that the image gives each platform's manifest as annotations
# and its config as labels, from the platform's build's facts.  This is
# the one place that says them.
labels_filter='{
	"org.opencontainers.image.title": .name,
	"org.opencontainers.image.version": .version,
	"org.opencontainers.image.revision": .commit,
	"org.opencontainers.image.created": (.source_date_epoch | todate),
	"org.opencontainers.image.licenses": .licenses,
	"org.opencontainers.image.url": .url,
	"org.opencontainers.image.source": .url
}'

# labels_of FACTS: the names of the image of the build whose facts.json
# is FACTS, as a JSON object; facts that leave one of them out or empty
# are refused.
labels_of()
{
	if ! jq -eS "$labels_filter"' | select(all(.[]; type == "string" and . != ""))' -- "$1"; then
		echo "oci.sh: $1 lacks a fact that the image's annotations take, or has it empty" >&2
		return 1
	fi
}

if [ "${1-}" = --labels ]; then
	[ "$#" -eq 2 ] || usage
	if [ ! -f "$2/facts.json" ]; then
		echo "oci.sh: $2 is no configured build folder: it has no facts.json" >&2
		exit 1
	fi
	labels_of "$2/facts.json"
	exit 0
fi
[ "${1-}" != -- ] || shift
[ "$#" -ge 2 ] || usage
args=("$@")
for name in "$@"; do
	if [ -z "$name" ]; then
		echo "oci.sh: an empty name names no folder" >&2
		usage
	fi
done
into=$1
shift
# Without the slashes that may end its name, so that a link named with one
# is still seen to be a link.
while [[ $into == ?*/ ]]; do
	into=${into%/}
done

# Every build says the same of the source as the first, and each one that
# has a platform has its own and one archive that is there.
shared=(name version commit source_date_epoch url)
declare -A source
builds=()
platforms=()
# Each image's names, as labels_of gives them.
image_labels=()
archives=()
left_out=()
# Paths in the archive's top folder, and the notices a line each.
programs=()
notices=()
for build in "$@"; do
	facts=$build/facts.json
	if [ ! -f "$facts" ]; then
		echo "oci.sh: $build is no configured build folder: it has no facts.json" >&2
		exit 1
	fi
	for key in "${shared[@]}"; do
		value=$(fact "$facts" ".$key")
		if [ "$build" = "$1" ]; then
			source[$key]=$value
		elif [ "$value" != "${source[$key]}" ]; then
			echo "oci.sh: refusing to make one image of different sources:" \
			    "$build says $key $value, $1 says ${source[$key]}" >&2
			exit 1
		fi
	done
	# null where the build's program needs more than a kernel to run.
	platform=$(fact "$facts" '.oci_platform // ""')
	if [ -z "$platform" ]; then
		left_out+=("oci.sh: leaving out $build: its program has no OCI platform")
		continue
	fi
	for index in "${!platforms[@]}"; do
		if [ "${platforms[index]}" = "$platform" ]; then
			echo "oci.sh: $build and ${builds[index]} are both for $platform" >&2
			exit 1
		fi
	done
	if ! archive=$(fact "$facts" '.packages.TGZ[]'); then
		echo "oci.sh: cpack has made no .tar.gz in $build, whose program $platform takes" >&2
		exit 1
	fi
	if [ "$(wc -l <<<"$archive")" -ne 1 ]; then
		echo "oci.sh: $facts names more than one .tar.gz: ${archive//$'\n'/ }" >&2
		exit 1
	fi
	if [ ! -f "$archive" ]; then
		echo "oci.sh: $build's archive for $platform, $archive, is not there" >&2
		exit 1
	fi
	builds+=("$build")
	platforms+=("$platform")
	image_labels+=("$(labels_of "$facts")")
	archives+=("$archive")
	programs+=("$(fact "$facts" .program)")
	notices+=("$(fact "$facts" '.notices[]')")
done
if [ "${#builds[@]}" -eq 0 ]; then
	echo "oci.sh: none of the builds has an OCI platform, so there is no image to make" >&2
	exit 1
fi
# The index lists the platforms in C's order, whatever the builds' order.
order=$(for index in "${!platforms[@]}"; do
	printf '%s %s\n' "${platforms[index]}" "$index"
done | LC_ALL=C sort | cut -d' ' -f2)
mapfile -t order <<<"$order"
version=${source[version]}
revision=${source[commit]}
epoch=${source[source_date_epoch]}
if ! [[ $epoch =~ ^[0-9]+$ ]] || ! [[ $revision =~ ^[0-9a-f]{40}$ ]]; then
	echo "oci.sh: $1/facts.json dates the source $epoch and names the commit $revision:" \
	    "no time and no commit" >&2
	exit 1
fi
name=${source[name]}-$version

# The image can be written where it goes, or nothing is made.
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

# The builds, their archives and the folder that the image goes into stay
# the caller's.
binds=(--path "$above")
for build in "${args[@]:1}" "${archives[@]}"; do
	binds+=(--path "$build")
done
sandbox "${binds[@]}" -- -- "${args[@]}"
[ "${#left_out[@]}" -eq 0 ] || printf '%s\n' "${left_out[@]}"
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
mkdir "$work/layout"
# buildah reads only what lies here: no configuration of the machine's or
# the user's, and a storage of the script's own.
container_storage "$work"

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

# Each archive's program and notices, from the archive's one top folder,
# whatever its name, to where the build's facts say they lie in it.
contexts=()
for index in "${!builds[@]}"; do
	context=$work/context-$index
	mkdir "$context"
	tar -xzf "${archives[index]}" -C "$context" --strip-components=1 --no-same-owner
	mapfile -t files <<<"${notices[index]}"
	files+=("${programs[index]}")
	for file in "${files[@]}"; do
		if [[ ! -f $context/$file || -L $context/$file ]]; then
			echo "oci.sh: ${archives[index]} holds no file $file under its top folder," \
			    "where ${builds[index]}/facts.json says it lies" >&2
			exit 1
		fi
	done
	contexts+=("$context")
done

for index in "${order[@]}"; do
	platform=${platforms[index]}
	context=${contexts[index]}
	mapfile -t files <<<"${notices[index]}"
	# The names as annotations of the manifest, which an index and a
	# registry show, and as labels of the config, which podman, docker and
	# skopeo inspect show.  A value is written whole, a newline in it too,
	# each NAME=VALUE ended by a NUL.
	jq -j 'to_entries[] | "\(.key)=\(.value)\u0000"' <<<"${image_labels[index]}" >"$work/labels-$index"
	mapfile -d '' -t labels <"$work/labels-$index"
	settings=()
	for setting in "${labels[@]}"; do
		settings+=(--annotation "$setting" --label "$setting")
	done
	entrypoint=/${programs[index]##*/}
	echo "oci.sh: $platform from ${archives[index]##*/}"
	container=$(buildah_ from --quiet --platform "$platform" scratch)
	buildah_ copy --quiet --chown 0:0 --chmod 0755 "$container" "$context/${programs[index]}" "$entrypoint" \
	    >/dev/null
	buildah_ copy --quiet --chown 0:0 --chmod 0644 "$container" "${files[@]/#/$context/}" / >/dev/null
	# buildah from takes a variant that it knows for the architecture, v7
	# for arm, over the one asked for, so the config says the platform
	# again, part by part.
	IFS=/ read -r os arch variant <<<"$platform"
	settings+=(--os "$os" --arch "$arch")
	[ -z "$variant" ] || settings+=(--variant "$variant")
	# buildah from names its base image in two annotations, empty for
	# scratch, which are taken out again.
	buildah_ config --entrypoint "[\"$entrypoint\"]" "${settings[@]}" \
	    --annotation org.opencontainers.image.base.digest- \
	    --annotation org.opencontainers.image.base.name- "$container"
	buildah_ commit --quiet --rm --timestamp "$epoch" --identity-label=false --omit-history \
	    --manifest "${source[name]}" "$container" >/dev/null
done

buildah_ manifest push --quiet --all --format oci --signature-policy "$work/policy.json" \
    --digestfile "$work/digest" "${source[name]}" "oci:$work/layout:${source[name]}:$version"

# Archived as the release's other tar archives are.
mkdir -p -- "$into"
canonical_tar "$epoch" "$work/layout" blobs index.json oci-layout >"$work/$name-oci.tar"
chmod 644 "$work/$name-oci.tar"
mv -- "$work/$name-oci.tar" "$into/"
echo "oci.sh: $into/$name-oci.tar: the image index $(cat "$work/digest")"
