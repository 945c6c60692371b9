#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks the release's container image: configures every package preset,
# builds and packages those whose facts.json names an OCI platform, makes
# the image from all of them with tools/oci.sh, which leaves the others
# out, and checks that it is
#
#   - reproducible: the archives, made again by cpack under a umask of
#     077, another time zone and another TMPDIR, are the same bytes, as
#     their canonical form makes them; and a second image, made under the
#     same variations in another fresh storage from those archives, with
#     the builds named in the reverse order, is the same bytes;
#   - layout: the layout, every manifest and config against the OCI image
#     schemas, every blob's digest and size, each manifest's annotations
#     and each config's labels against those that tools/oci.sh --labels
#     makes of the build's facts, none of them empty, each layer's files
#     and modes, and each platform's program, natively or under
#     qemu-user, printing tests/listing.golden with status 1
#     (tests/oci_image_test.py);
#   - podman: the image of the machine's platform, loaded into podman, has
#     the annotations and labels that tools/oci.sh --labels makes of its
#     build's facts, as podman image inspect shows them; run, it prints
#     the listing, exits with status 1 and writes nothing to standard
#     error.
#
# As root: buildah and podman run in a mount namespace of their own, and
# every storage, configuration and state file lies in one temporary
# folder of the script's sandbox (tools/lib.sh), which goes when it ends,
# however it ends.  It needs what
# tools/needs.txt lists for the package presets, oci and oci-image.
#
#     tests/oci-image.sh [RELEASE-FOLDER]
#
# Given a release's folder, whose checksums must check, the builds take
# the settings of its record, and the first image must be the same bytes
# as the release's own, so that what ships is what the steps above check.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"

release=
case $# in
0) ;;
1) release=$(absolute "$1") ;;
*)
	echo "usage: tests/oci-image.sh [RELEASE-FOLDER]" >&2
	exit 2
	;;
esac
cd "$(dirname "$0")/.." || exit
need_root "for podman's mount namespace"
if [ -n "$release" ]; then
	tools/signatures.sh checksums "$release"
fi
sandbox ${release:+--path "$release"} -- "$@"
presets=$(presets package)
mapfile -t presets <<<"$presets"
tools/need.sh "${presets[@]}" oci oci-image

temp_dir
work=$temp
case $(realpath "$work") in
/var/lib/* | /var/cache/* | /var/tmp/* | /run/* | /dev/shm/*)
	echo "oci-image.sh: TMPDIR lies in a folder that podman's namespace hides: $work" >&2
	exit 1
	;;
esac
mkdir "$work/logs"

# A URL of the test's own, which the image must name, as a release names
# the one it is given; or the settings that the release was made with.
settings=(-DSEQUENCE_LISTING_URL=https://oci-image-test.invalid/sequence-listing/)
if [ -n "$release" ]; then
	release_settings "$release"
	settings=("${release_options[@]}")
fi
builds=()
# The presets that have an image, and the archive that each made first.
imaged=()
archives=()
for preset in "${presets[@]}"; do
	build=$work/build/$preset
	log=$work/logs/$preset
	logged "$log.configure" "$preset's configure" cmake --preset "$preset" \
	    -B "$build" -DBUILD_TESTING=OFF "${settings[@]}"
	builds+=("$build")
	platform=$(fact "$build/facts.json" '.oci_platform // ""')
	if [ -z "$platform" ]; then
		echo "oci-image.sh: $preset has no OCI platform, so no archive is built for the image"
		continue
	fi
	echo "oci-image.sh: building $preset's archive, for $platform"
	imaged+=("$preset")
	logged "$log.build" "$preset's build" cmake --build "$build"
	logged "$log.cpack" "$preset's archive (cpack)" env -C "$build" cpack -G TGZ -B "$work/made/$preset"
	archives+=("$(fact "$build/facts.json" '.packages.TGZ[]')")
done
facts=${builds[0]}/facts.json
version=$(fact "$facts" .version)

SECONDS=0
tools/oci.sh "$work/first" "${builds[@]}"
made_in=$SECONDS
# The image, by the name that oci.sh gave it, the one file it wrote.
images=("$work/first"/*)
if [ "${#images[@]}" -ne 1 ] || [ ! -f "${images[0]}" ]; then
	echo "oci-image.sh: tools/oci.sh wrote no single image into $work/first: ${images[*]}" >&2
	exit 1
fi
image=${images[0]##*/}
if [ -n "$release" ]; then
	if ! cmp -- "$work/first/$image" "$release/$image"; then
		echo "oci-image.sh: the image made here differs from the release's $image" >&2
		exit 1
	fi
	echo "oci-image.sh: the image made here is the release's $image, the same bytes"
fi

# The archives made again, into other folders, which the builds' facts
# name from then on, and the image made again from them with every other
# variation too.
mkdir "$work/a-much-longer-temporary-folder"
(
	umask 077
	export TZ=Pacific/Kiritimati TMPDIR=$work/a-much-longer-temporary-folder
	for preset in "${imaged[@]}"; do
		logged "$work/logs/$preset.cpack-again" "$preset's archive again (cpack)" \
		    env -C "$work/build/$preset" cpack -G TGZ -B "$work/made-again/$preset"
	done
	reversed=()
	for build in "${builds[@]}"; do
		reversed=("$build" "${reversed[@]}")
	done
	tools/oci.sh "$work/second" "${reversed[@]}"
)

case_reproducible()
{
	local index again differ=0
	for index in "${!imaged[@]}"; do
		again=$(fact "$work/build/${imaged[index]}/facts.json" '.packages.TGZ[]')
		if ! cmp -- "${archives[index]}" "$again"; then
			echo "oci-image.sh: cpack made ${imaged[index]}'s archive again other bytes" >&2
			differ=1
		fi
	done
	[ "$differ" -eq 0 ] || return 1
	if ! cmp -- "$work/first/$image" "$work/second/$image"; then
		echo "oci-image.sh: the image made under variations differs from the first" >&2
		return 1
	fi
	echo "oci-image.sh: both images are the same $(wc -c <"$work/first/$image") bytes," \
	    "$(sha256sum <"$work/first/$image" | cut -c1-64)"
}

case_layout()
{
	/usr/bin/python3 tests/oci_image_test.py --archive "$work/first/$image" --golden tests/listing.golden \
	    --schemas /usr/share/gocode/src/github.com/opencontainers/image-spec/schema --oci tools/oci.sh \
	    -- "${builds[@]}"
}

# podman here needs what a container without a system's services needs:
# its own storage and state in the work folder, the vfs driver, no
# network, no cgroups (and the cgroup2 mount hidden, which it would
# otherwise use) and limits that it can set.  /var/lib, /var/cache,
# /var/tmp, /run and /dev/shm, where podman and crun keep caches, state,
# unpacked archives and locks whatever they are told, are the work
# folder's or empty in the namespace.
case_podman()
{
	local dir=$work/podman status platform own build field
	# shellcheck disable=SC2016
	(container_storage "$dir" 'events_logger = "none"' 'cgroup_manager = "cgroupfs"'
	exec unshare --mount --propagation private bash -c '
		set -eu
		dir=$1 archive=$2 name=$3
		mount --bind "$dir/var-lib" /var/lib
		mount -t tmpfs tmpfs /var/cache
		mount -t tmpfs tmpfs /var/tmp
		mount -t tmpfs tmpfs /run
		mount -t tmpfs tmpfs /dev/shm
		mount -t tmpfs tmpfs /sys/fs/cgroup
		podman() {
			command podman --root "$dir/storage" --runroot "$dir/run" --storage-driver vfs \
			    --tmpdir "$dir/run/libpod" --log-level error "$@"
		}
		podman load --quiet --input "$archive"
		for field in Labels Annotations; do
			podman image inspect --format "{{json .$field}}" "$name" >"$dir/$field"
		done
		podman image inspect --format "{{.Os}}/{{.Architecture}}" "$name" >"$dir/platform"
		status=0
		podman run --rm --cgroups disabled --network none --ulimit nofile=1024:1024 \
		    --ulimit nproc=1024:1024 "$name" </dev/null >"$dir/stdout" 2>"$dir/stderr" || status=$?
		echo "$status" >"$dir/status"
		podman rmi --all >/dev/null
	    ' sh "$dir" "$work/first/$image" "$(fact "$facts" .name):$version") || return 1
	platform=$(cat "$dir/platform")
	own=
	for build in "${builds[@]}"; do
		[ "$(fact "$build/facts.json" '.oci_platform // ""')" != "$platform" ] || own=$build
	done
	if [ -z "$own" ]; then
		echo "oci-image.sh: podman took the image for $platform, which no build is for" >&2
		return 1
	fi
	# What tools/oci.sh says that it writes, from the build's facts.
	tools/oci.sh --labels "$own" >"$dir/wanted"
	for field in Labels Annotations; do
		jq -S . -- "$dir/$field" >"$dir/$field.sorted"
		if ! diff -u -- "$dir/wanted" "$dir/$field.sorted"; then
			echo "oci-image.sh: podman image inspect shows other $field than tools/oci.sh" \
			    "--labels $own says" >&2
			return 1
		fi
	done
	status=$(cat "$dir/status")
	if [ "$status" -ne 1 ]; then
		echo "oci-image.sh: the container exited with $status, not 1" >&2
		return 1
	fi
	if [ -s "$dir/stderr" ]; then
		echo "oci-image.sh: the container wrote to standard error:" >&2
		cat "$dir/stderr" >&2
		return 1
	fi
	if ! cmp -- tests/listing.golden "$dir/stdout"; then
		echo "oci-image.sh: the container printed other bytes than tests/listing.golden" >&2
		return 1
	fi
	echo "oci-image.sh: the $platform image under podman showed its build's facts as its labels" \
	    "and annotations, printed tests/listing.golden, status 1, nothing on standard error"
}

echo "oci-image.sh: tools/oci.sh made the image in $made_in s"
run_case()
{
	"case_$1"
}
run_each run_case -- reproducible layout podman
