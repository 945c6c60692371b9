#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Checks the release's container image: builds the six static musl
# programs' archives, makes the image from them with tools/oci.sh, and
# checks that
#
#   - reproducible: a second image, made under a umask of 077, another
#     time zone, another TMPDIR, from archives with other file times and
#     in another fresh storage, is the same bytes;
#   - layout: the layout, every manifest and config against the OCI image
#     schemas, every blob's digest and size, each layer's files and modes,
#     and each platform's program, natively or under qemu-user, printing
#     tests/listing.golden with status 1 (tests/oci_image_test.py);
#   - podman: the amd64 image, loaded into podman and run, prints the
#     listing, exits with status 1 and writes nothing to standard error.
#
# As root: buildah and podman run in a mount namespace of their own, and
# every storage, configuration and state file lies in one temporary
# folder that goes when the script ends, however it ends.
#
#     tests/oci-image.sh
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
cd "$(dirname "$0")/.." || exit

if [ "$(id -u)" -ne 0 ]; then
	echo "oci-image.sh: needs root, for podman's mount namespace" >&2
	exit 1
fi
presets=(linux-x86_64 linux-i686 linux-armhf linux-aarch64 linux-s390x linux-ppc64le)
tools/need.sh "${presets[@]}" oci oci-image

temp_dir
work=$temp
case $(realpath "$work") in
/var/lib/* | /var/cache/* | /var/tmp/* | /run/* | /dev/shm/*)
	echo "oci-image.sh: TMPDIR lies in a folder that podman's namespace hides: $work" >&2
	exit 1
	;;
esac
mkdir "$work/packages" "$work/logs"

# A URL of the test's own, which the image must name, as a release names
# the one it is given.
url=https://oci-image-test.invalid/sequence-listing/
for preset in "${presets[@]}"; do
	echo "oci-image.sh: building $preset's archive"
	log=$work/logs/$preset
	logged "$log.configure" "$preset's configure" cmake --preset "$preset" \
	    -B "$work/build/$preset" -DBUILD_TESTING=OFF "-DSEQUENCE_LISTING_URL=$url"
	logged "$log.build" "$preset's build" cmake --build "$work/build/$preset"
	logged "$log.cpack" "$preset's archive (cpack)" \
	    env -C "$work/build/$preset" cpack -G TGZ -B "$work/made/$preset"
	made=("$work/made/$preset"/*.tar.gz)
	if [ "${#made[@]}" -ne 1 ] || [ ! -f "${made[0]}" ]; then
		echo "oci-image.sh: $preset made no single .tar.gz: ${made[*]}" >&2
		exit 1
	fi
	cp -- "${made[0]}" "$work/packages/"
done
build=$work/build/linux-x86_64
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
image=sequence-listing-$version-oci.tar

SECONDS=0
tools/oci.sh "$build" "$work/packages" "$work/first"
made_in=$SECONDS

# The same archives with other file times, and the image made again with
# every other variation too.
mkdir "$work/varied" "$work/a-much-longer-temporary-folder"
cp -- "$work/packages"/* "$work/varied/"
touch -d "@$(($(date +%s) + 400 * 86400))" "$work/varied"/*
(
	umask 077
	export TZ=Pacific/Kiritimati TMPDIR=$work/a-much-longer-temporary-folder
	tools/oci.sh "$build" "$work/varied" "$work/second"
)

if [ "$(cat cmake/source-commit)" = "\$Format:%H\$" ]; then
	revision=$(git rev-parse HEAD)
	epoch=$(git log -1 --format=%ct HEAD)
else
	revision=$(cat cmake/source-commit)
	epoch=$(cat cmake/source-date-epoch)
fi

case_reproducible()
{
	if ! cmp -- "$work/first/$image" "$work/second/$image"; then
		echo "oci-image.sh: the image made under variations differs from the first" >&2
		return 1
	fi
	echo "oci-image.sh: both images are the same $(wc -c <"$work/first/$image") bytes," \
	    "$(sha256sum <"$work/first/$image" | cut -c1-64)"
}

case_layout()
{
	/usr/bin/python3 tests/oci_image_test.py --archive "$work/first/$image" \
	    --packages "$work/packages" --golden tests/listing.golden \
	    --schemas /usr/share/gocode/src/github.com/opencontainers/image-spec/schema \
	    --version "$version" --revision "$revision" --epoch "$epoch" --url "$url"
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
	local dir=$work/podman status
	mkdir -p "$dir/storage" "$dir/run" "$dir/var-lib" "$dir/tmp" "$dir/cni"
	cat >"$dir/storage.conf" <<-END
	[storage]
	driver = "vfs"
	graphroot = "$dir/storage"
	runroot = "$dir/run"
	END
	printf '[engine]\n%s\n%s\nimage_copy_tmp_dir = "%s"\n[network]\nnetwork_config_dir = "%s"\n' \
	    'events_logger = "none"' 'cgroup_manager = "cgroupfs"' "$dir/tmp" "$dir/cni" >"$dir/containers.conf"
	: >"$dir/registries.conf"
	# shellcheck disable=SC2016
	CONTAINERS_STORAGE_CONF=$dir/storage.conf CONTAINERS_CONF=$dir/containers.conf \
	    CONTAINERS_REGISTRIES_CONF=$dir/registries.conf TMPDIR=$dir/tmp XDG_RUNTIME_DIR=$dir/run \
	    unshare --mount --propagation private bash -c '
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
		status=0
		podman run --rm --cgroups disabled --network none --ulimit nofile=1024:1024 \
		    --ulimit nproc=1024:1024 "$name" </dev/null >"$dir/stdout" 2>"$dir/stderr" || status=$?
		echo "$status" >"$dir/status"
		podman rmi --all >/dev/null
	    ' sh "$dir" "$work/first/$image" "sequence-listing:$version" || return 1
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
	echo "oci-image.sh: the amd64 image under podman printed tests/listing.golden, status 1," \
	    "nothing on standard error"
}

echo "oci-image.sh: tools/oci.sh made the image in $made_in s"
run_case()
{
	"case_$1"
}
run_each run_case -- reproducible layout podman
