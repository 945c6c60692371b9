#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Builds the Debian packages the ways that Debian builds them and checks
# them, for CI; doc/testing.md says what each check is.  From a release's
# folder, whose Debian packages it checks, or from a source tarball, or
# where neither is named from the one that tools/tarball.sh makes of the
# commit HEAD's files, as the release's is:
#
#     tests/debian-build.sh [RELEASE-FOLDER | TARBALL]
#
# A release's folder must check against its SHA256SUMS
# (tools/signatures.sh checksums); tools/debian.sh then makes its Debian
# packages again from its tarball, with the settings that its record
# holds, and they must be the same bytes as the release's, which every
# step below then checks.
#
# 1. tools/debian.sh makes the source and binary packages, and again as
#    another user, from another, longer path, on one CPU, under umask 077,
#    another locale and time zone: the same bytes, and nothing left in
#    that user's HOME or TMPDIR;
# 2. debian/copyright covers every file as reuse sees it, and uscan, on a
#    page of a release's names that it serves on the loopback address,
#    takes the source tarballs alone;
# 3. sbuild (--chroot-mode=unshare) builds the source package, with its
#    tests, in a fresh Debian 12 root without network: tools/debian.sh's
#    folder holds the source package and the very .debs that sbuild's
#    .changes lists, the same bytes; and the .deb holds exactly its files,
#    its copyright file and its control fields, its version the one of
#    the changelog that dpkg-source unpacks;
# 4. lintian --pedantic -I on the source package and every .deb fails on no
#    error and no warning, with initial-upload-closes-no-bugs, which only an
#    upload answers, suppressed;
# 5. in a fresh Debian 12 root: the README's apt line installs the .deb,
#    whose program prints the listing with status 1 and passes
#    hardening-check, and whose manual page man shows; the README's removal
#    line removes all of it, its -dbgsym too; then autopkgtest runs
#    debian/tests against the .deb;
# 6. sbuild builds it, with its tests, in a fresh Debian 13 root too.
#
# It must run as root, to make the roots and a user of its own that runs
# sbuild, and needs about 2 GiB in /var/tmp while it runs.  It works in a
# sandbox (tools/lib.sh), whose user, roots and processes go when it ends,
# however it ends.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"

release=
tarball=
case $# in
0) ;;
1)
	if [ -d "$1" ]; then
		release=$(realpath -- "$1")
	else
		tarball=$(realpath -- "$1")
	fi
	;;
*)
	echo "usage: tests/debian-build.sh [RELEASE-FOLDER | TARBALL]" >&2
	exit 2
	;;
esac
cd "$(dirname "$0")/.."
need_root "to make Debian roots and a user to build in them"
if [ -n "$release" ]; then
	tools/signatures.sh checksums "$release"
fi
sandbox ${release:+--path "$release"} ${tarball:+--path "$tarball"} -- "$@"
tools/need.sh debian debian-build
# shellcheck source=tools/root.sh
. tools/root.sh

temp_dir /var/tmp
work=$temp
chmod 755 "$work"
steps=()
step()
{
	steps+=("$(printf '%5d s  %s' "$((SECONDS - started))" "$1")")
	started=$SECONDS
	echo "debian-build.sh: $1: done"
}
started=$SECONDS

# The source tarball of the commit HEAD's files, made as the release makes
# it, or the release's, with the settings of its record.
settings=()
if [ -n "$release" ]; then
	name=$(release_name "$release/SHA256SUMS")
	# A copy that the test user can read too, whatever folder the release
	# lies in.
	cp -- "$release/$name.tar.gz" "$work/"
	tarball=$work/$name.tar.gz
	release_settings "$release"
	settings=("${release_options[@]}")
elif [ -z "$tarball" ]; then
	tools/tarball.sh "$work/tarball"
	tarball=$(find "$work/tarball" -mindepth 1 -maxdepth 1 -name '*.tar.gz')
fi
architecture=$(LC_ALL=C.UTF-8 dpkg --print-architecture)

# 1. The packages, twice: the second time as a user other than root, from
# another and longer path, with a TMPDIR longer than a socket's path may
# be, on one CPU, under umask 077, another locale and another time zone.
# The locale is one that locales-all, which need.sh installs, holds, so
# that the build runs in it rather than warning that it cannot.
tools/debian.sh "${settings[@]}" -- "$tarball" "$work/packages"
step "tools/debian.sh"
if [ -n "$release" ]; then
	# The release's Debian files are those that tools/debian.sh names, by
	# the names that it gave them here.
	mkdir "$work/shipped"
	for file in "$work/packages"/*; do
		if [ ! -f "$release/${file##*/}" ]; then
			echo "debian-build.sh: the release holds no ${file##*/}" >&2
			exit 1
		fi
		cp -- "$release/${file##*/}" "$work/shipped/"
	done
	same_files "$work/shipped" "$work/packages" "the release's Debian packages, and tools/debian.sh's"
	step "tools/debian.sh: the release's Debian packages, the same bytes"
fi
add_test_user
# shellcheck disable=SC2154
varied=$work/as-$test_user-from-another-and-much-longer-build-path
tmp=$varied/a-temporary-folder-whose-path-is-longer-than-a-unix-socket-may-be-$(printf '%060d' 0)
mkdir -p "$varied/tree" "$varied/home" "$tmp"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$varied/tree"
chown -R "$test_user" "$varied"
# shellcheck disable=SC2016
runuser -u "$test_user" -- env -i PATH="$PATH" HOME="$varied/home" TMPDIR="$tmp" \
    LANG=et_EE.UTF-8 TZ=Pacific/Kiritimati sh -c 'cd "$1" && umask 077 &&
    shift && exec taskset -c 0 tools/debian.sh "$@"' sh "$varied/tree" "${settings[@]}" -- \
    "$tarball" "$varied/packages"
same_files "$work/packages" "$varied/packages" \
    "tools/debian.sh as $test_user from another path, on one CPU, under umask 077, et_EE.UTF-8 and Pacific/Kiritimati"
left=$(find "$varied/home" "$tmp" -mindepth 1)
if [ -n "$left" ]; then
	echo "debian-build.sh: tools/debian.sh left these behind in HOME and TMPDIR:" >&2
	echo "$left" >&2
	exit 1
fi
step "tools/debian.sh again, varied, as $test_user: the same bytes, nothing left behind"

# The source package is the one .dsc that tools/debian.sh wrote; what it
# unpacks to holds the version, in its changelog, and the listing.
dscs=("$work/packages"/*.dsc)
if [ "${#dscs[@]}" -ne 1 ] || [ ! -f "${dscs[0]}" ]; then
	echo "debian-build.sh: tools/debian.sh wrote no single .dsc into $work/packages" >&2
	exit 1
fi
dsc=${dscs[0]##*/}
logged "$work/dpkg-source.log" "dpkg-source -x $dsc" \
    dpkg-source -x "$work/packages/$dsc" "$work/source"
debian_version=$(LC_ALL=C.UTF-8 dpkg-parsechangelog -l "$work/source/debian/changelog" -SVersion)

# 2. The copyright file against reuse.  Debian's python3 sees
# python3-debian, which another python3 on PATH may not.
/usr/bin/python3 tests/debian_test.py copyright --source .
step "debian/copyright against reuse"
/usr/bin/python3 tests/debian_test.py uscan --source .
step "uscan with debian/watch on a page of a release's names"

# 3. sbuild in a fresh Debian 12 root, as a user with subordinate ids.
if ! grep -q "^$test_user:" /etc/subuid || ! grep -q "^$test_user:" /etc/subgid; then
	echo "debian-build.sh: $test_user has no subordinate ids in /etc/subuid and /etc/subgid," \
	    "which sbuild's unshare mode needs" >&2
	exit 1
fi
mkdir "$work/home" "$work/unpacked" "$work/user-tmp"
chown "$test_user" "$work/home" "$work/unpacked" "$work/user-tmp"
# sbuild unpacks each root into the work folder, which /var/tmp keeps on
# disk.
echo "\$unshare_tmpdir_template = '$work/unpacked/root.XXXXXXXXXX'; 1;" >"$work/sbuildrc"
as_user()
{
	# A TMPDIR of the work folder's, since lintian leaves files in it; from
	# the user's HOME, since the checkout may be a folder that the user
	# cannot enter, as one in root's home is.
	runuser -u "$test_user" -- env -i -C "$work/home" PATH=/usr/bin:/bin HOME="$work/home" \
	    TMPDIR="$work/user-tmp" LC_ALL=C.UTF-8 SBUILD_CONFIG="$work/sbuildrc" "$@"
}

# sbuild_in SUITE: the source package, the files that its .dsc lists,
# built in a fresh root of that Debian release, into $work/sbuild-SUITE;
# sbuilt_debs holds the .debs that the .changes of that build lists.
sbuild_in()
{
	local chroot=$work/$1.tar folder=$work/sbuild-$1 files file written changes built
	root_cache "$1"
	# shellcheck disable=SC2046
	mmdebstrap --quiet --variant=buildd "${root_cache_options[@]}" "$1" "$chroot" \
	    $(root_sources "$1")
	root_cache_keep
	chmod 644 "$chroot"
	mkdir "$folder"
	files=$(LC_ALL=C.UTF-8 dcmd "$work/packages/$dsc")
	while IFS= read -r file; do
		cp -- "$file" "$folder/"
	done <<<"$files"
	chown -R "$test_user" "$folder"
	if ! as_user env -C "$folder" sbuild --chroot-mode=unshare --chroot="$chroot" \
	    --dist="$1" --arch="$architecture" --no-run-lintian --no-run-piuparts \
	    --no-run-autopkgtest --no-apt-upgrade --no-apt-distupgrade --nolog "$dsc" \
	    >"$work/sbuild-$1.log" 2>&1; then
		cat "$work/sbuild-$1.log" >&2
		echo "debian-build.sh: sbuild failed in Debian $1; its log is above" >&2
		return 1
	fi
	rm -f "$chroot"
	written=("$folder"/*.changes)
	if [ "${#written[@]}" -ne 1 ] || [ ! -f "${written[0]}" ]; then
		echo "debian-build.sh: sbuild wrote no single .changes into $folder" >&2
		return 1
	fi
	changes=${written[0]}
	# The tests ran: dpkg's record of the build names no nocheck among
	# its options and profiles, and a test that fails fails the build.
	built=$(LC_ALL=C.UTF-8 dcmd --buildinfo "$changes")
	local status=0
	grep-dctrl -q -F Environment -e 'DEB_BUILD_(OPTIONS|PROFILES)="[^"]*nocheck' "$built" ||
	    status=$?
	case $status in
	0)
		echo "debian-build.sh: sbuild's build in Debian $1 left out the tests, as" \
		    "${built##*/} records" >&2
		return 1
		;;
	1) ;;
	*) return "$status" ;;
	esac
	built=$(LC_ALL=C.UTF-8 dcmd --deb "$changes")
	mapfile -t sbuilt_debs <<<"$built"
}
sbuild_in bookworm
# tools/debian.sh's folder holds the source package and the very .debs
# that sbuild made.
mkdir "$work/sbuilt"
cp -- "${sbuilt_debs[@]}" "$work/sbuilt/"
source_files=$(LC_ALL=C.UTF-8 dcmd "$work/packages/$dsc")
while IFS= read -r file; do
	cp -- "$work/sbuild-bookworm/${file##*/}" "$work/sbuilt/"
done <<<"$source_files"
same_files "$work/packages" "$work/sbuilt" "tools/debian.sh's packages against sbuild's"
# The binary packages are those that the source package's debian/control
# names, and the -dbgsym package that debhelper makes of each that is not
# Architecture: all; sbuild makes each of them once, and nothing else.
# binaries_of [ARGUMENT...]: the names of the binary packages that
# grep-dctrl's ARGUMENTs select from that file, a line each, none where it
# selects none.
binaries_of()
{
	local status=0
	LC_ALL=C.UTF-8 grep-dctrl -n -s Package -F Package -e . "$@" \
	    "$work/source/debian/control" || status=$?
	[ "$status" -le 1 ] || return "$status"
}
selected=$(binaries_of)
if [ -z "$selected" ]; then
	echo "debian-build.sh: debian/control names no binary package" >&2
	exit 1
fi
mapfile -t packages <<<"$selected"
selected=$(binaries_of --and --not -F Architecture -X all)
if [ -n "$selected" ]; then
	mapfile -t debug <<<"$selected"
	packages+=("${debug[@]/%/-dbgsym}")
fi
declare -A made=()
for package in "${packages[@]}"; do
	made[$package]=
done
for file in "${sbuilt_debs[@]}"; do
	package=$(dpkg-deb --field "$file" Package)
	if [ -z "${made[$package]+set}" ]; then
		echo "debian-build.sh: sbuild made ${file##*/}, of the package $package, which is" \
		    "none of debian/control's binary packages: ${packages[*]}" >&2
		exit 1
	fi
	if [ -n "${made[$package]}" ]; then
		echo "debian-build.sh: sbuild made ${made[$package]} and ${file##*/}, both of the" \
		    "package $package" >&2
		exit 1
	fi
	made[$package]=${file##*/}
done
for package in "${packages[@]}"; do
	if [ -z "${made[$package]}" ]; then
		echo "debian-build.sh: sbuild's .changes lists no .deb of $package, which" \
		    "is one of debian/control's binary packages, but:" "${sbuilt_debs[@]##*/}" >&2
		exit 1
	fi
done
# The steps below check the program's package and its -dbgsym.
deb=${made[sequence-listing]-}
dbgsym=${made[sequence-listing-dbgsym]-}
if [ -z "$deb" ] || [ -z "$dbgsym" ]; then
	echo "debian-build.sh: debian/control makes no sequence-listing and" \
	    "sequence-listing-dbgsym, whose .debs the steps below check" >&2
	exit 1
fi
step "sbuild in Debian 12, without network, with the tests: the same .debs as tools/debian.sh's"

# The .deb holds exactly these files, the copyright file word for word and
# a program that prints the listing, and these control fields.
doc=usr/share/doc/sequence-listing
python3 tests/package_test.py contents --package "$work/packages/$deb" \
    --golden "$work/source/tests/listing.golden" --program usr/bin/sequence-listing \
    --files usr/bin/sequence-listing usr/share/man/man1/sequence-listing.1.gz "$doc/README.md.gz" \
    "$doc/changelog.Debian.gz" "$doc/changelog.gz" "$doc/copyright" \
    --notice "$doc/copyright=$work/source/debian/copyright" --field Package=sequence-listing \
    --field "Version=$debian_version" --field "Architecture=$architecture" \
    '--field=Maintainer=.+ <.+@.+>' '--field=Depends=(.*, )?libc6 \(>= [0-9.]+\)(, .*)?'
step "the .deb's files, notice, program and control fields"

# 4. lintian, as a user, on the source package and on the .debs.
# lintian's own status decides; what an upload alone answers, the bug that
# an upload to Debian closes, is suppressed by its name.
# Every binary package that debian/control makes is linted, the
# program's and any other.
linted=()
for package in "${packages[@]}"; do
	linted+=("$work/packages/${made[$package]}")
done
if ! as_user lintian --pedantic -I --fail-on error,warning \
    --suppress-tags initial-upload-closes-no-bugs "$work/packages/$dsc" "${linted[@]}"; then
	echo "debian-build.sh: lintian failed, or reports the errors or warnings above" >&2
	exit 1
fi
step "lintian --pedantic -I: no error and no warning, initial-upload-closes-no-bugs suppressed"

# 5. Installed in a fresh Debian 12 root with the README's apt line, as
# written there but for its sudo, and removed with its removal line, by a
# script that runs there; what it found comes out to be checked here.  apt
# asks before it removes the -dbgsym package too, and is answered yes, as
# the README's reader would.
readme_install=$(readme_line 'sudo apt install \./[^ ]+\.deb' "the .deb's install")
readme_remove=$(readme_line 'sudo apt remove [^ ]+' "the .deb's removal")
cat >"$work/packages/install.sh" <<'END'
set -e
cd /packages
echo "install.sh: ${3#sudo }, as the README writes it"
printf 'y\n' | sh -c "${3#sudo }"
dpkg -i "$2"
status=0
sequence-listing >/packages/listing 2>/packages/errors || status=$?
[ "$status" -eq 1 ] || { echo "the installed program exited with $status, not 1" >&2; exit 1; }
[ ! -s /packages/errors ] || { echo "the installed program wrote to standard error" >&2; exit 1; }
man -P cat sequence-listing | grep -q "sequence-listing" ||
    { echo "man shows no manual page of sequence-listing" >&2; exit 1; }
cp /usr/bin/sequence-listing /packages/installed-program
dpkg -L sequence-listing sequence-listing-dbgsym | sort >/packages/installed
echo "install.sh: ${4#sudo }, as the README writes it"
printf 'y\n' | sh -c "${4#sudo }"
left=
while IFS= read -r path; do
	[ -d "$path" ] || [ ! -e "$path" ] || left="$left $path"
done </packages/installed
[ -z "$left" ] || { echo "after ${4#sudo } these are left:$left" >&2; exit 1; }
autopkgtest --output-dir /packages/autopkgtest "/packages/$1" "/packages/$5" -- null
END
mkdir "$work/installed"
# autopkgtest unpacks the source package with dpkg-source, from dpkg-dev.
# The root has no network, so apt's updates there fail, as autopkgtest's
# does; that output is kept in a log, shown if the step fails.
logged "$work/install.log" "the install in a fresh Debian 12 root" \
    new_root bookworm "$architecture" --include=autopkgtest,dpkg-dev,man-db \
    --customize-hook="copy-in $work/packages /" \
    "$(in_root --no-net sh /packages/install.sh "$deb" "$dbgsym" "$readme_install" \
    "$readme_remove" "$dsc")" \
    --customize-hook="copy-out /packages/listing /packages/installed-program $work/installed"
cmp "$work/installed/listing" "$work/source/tests/listing.golden"
# Debian 12's glibc has start files without the IBT and SHSTK property,
# so no program linked against it has control-flow protection; every other
# check of hardening-check must pass.
hardening-check --nocfprotection "$work/installed/installed-program"
step "the README's apt install, the listing, man, hardening-check, its apt remove, autopkgtest in a fresh Debian 12 root"

# 6. The same build in Debian 13.
sbuild_in trixie
step "sbuild in Debian 13, without network, with the tests"

echo
printf '%s\n' "${steps[@]}"
echo "debian-build.sh: passed: tools/debian.sh makes the same bytes when varied and as sbuild" \
    "in Debian 12 does; the .deb holds its files and fields; debian/copyright covers every file;" \
    "uscan takes the source tarball alone; lintian reports no error or warning, with" \
    "initial-upload-closes-no-bugs suppressed; the .deb installs with the README's apt line, lists," \
    "passes hardening-check and goes with its removal line; autopkgtest passes; sbuild builds it in" \
    "Debian 13"
