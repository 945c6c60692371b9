#!/bin/bash

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Measures how the programs' start-to-exit time compares with floors that
# do nothing but print the finished listing, and prints the ratios.
#
# Linux, against bench/floor-nolibc.c, which has no C library at all: the
# one-write C floor (bench/floor.c) on musl and on static glibc, the shipped
# x86-64 program (static, musl), a static glibc build of the same sources,
# and the dynamically linked program of the .deb (of the commit HEAD, as
# tools/debian.sh makes it); with their peak memory
# and their size.  The goal for the shipped program is a median of at most
# 1.25.  Windows, under Wine, against the C floor: the release program on a
# pipe, where the goal is at most 1.10, and on a console, where one console
# write for each of the 201 printf calls costs about 1.5.
#
# Every program and floor must print tests/listing.golden, which the
# floors hold as build/bench/listing.h, with status 1.  The Linux programs
# run in ROUNDS rounds (15) of RUNS starts (1000) each, timed by hyperfine,
# every program in turn within a round, and each ratio is taken within its
# round: so a machine that changes speed while the benchmark runs moves a
# program and its floor alike.  The table gives the median of the rounds'
# ratios with the least and greatest, the peak resident memory from
# /usr/bin/time, and each file's size.  The Windows programs start a fifth
# of RUNS times in one round, with a wineserver kept running; the console
# is a terminal that script gives hyperfine.
#
#     bench/run.sh [RUNS [ROUNDS]]
#     bench/run.sh --smoke
#
# --smoke builds and checks everything as a benchmark does, then times each
# program once, without warm-up, to show that every step works: its times
# measure nothing, and it judges none.  It installs what tools/needs.txt
# lists for bench, naming the packages first.
# shellcheck source=tools/lib.sh
. "$(dirname "$0")/../tools/lib.sh"
sandbox -- "$@"
cd "$(dirname "$0")/.." || exit
smoke=
warmup=100
samples=200
if [ "${1-}" = --smoke ]; then
	[ "$#" -eq 1 ] || {
		echo "usage: bench/run.sh [RUNS [ROUNDS]] | --smoke" >&2
		exit 2
	}
	smoke=yes
	set -- 1 1
	warmup=0
	samples=1
fi
runs=${1:-1000}
rounds=${2:-15}
out=build/bench
mkdir -p "$out"

tools/need.sh bench linux-x86_64 debian windows-i686

# build FOLDER CMAKE-ARG...: a build of the program in $out/FOLDER, its
# output kept beside it.
build()
{
	folder=$1
	shift
	echo "bench: building $out/$folder; its output goes to $out/$folder.configure.log" \
	    "and $out/$folder.build.log"
	logged "$out/$folder.configure.log" "$folder's configure" \
	    cmake "$@" -B "$out/$folder" -DBUILD_TESTING=OFF
	logged "$out/$folder.build.log" "$folder's build" cmake --build "$out/$folder"
}
build shipped --preset linux-x86_64
build static-glibc -S . -DCMAKE_BUILD_TYPE=Release -DSEQUENCE_LISTING_STATIC=ON
# The Debian package's program, from the .deb that tools/debian.sh makes
# of the source tarball of the commit HEAD's files, as the release's is.
temp_dir
tools/tarball.sh "$temp/tarball" >/dev/null
tarball=$(find "$temp/tarball" -mindepth 1 -maxdepth 1 -name '*.tar.gz')
tools/debian.sh "$tarball" "$temp/debian" >/dev/null
# The program's package, not its -dbgsym, by the name that each .deb
# holds.
deb=
for file in "$temp/debian/"*.deb; do
	[ ! -f "$file" ] || [ "$(dpkg-deb --field "$file" Package)" != sequence-listing ] ||
	    deb=$file
done
if [ -z "$deb" ]; then
	echo "bench: tools/debian.sh made no .deb of the package sequence-listing in $temp/debian" >&2
	exit 1
fi
rm -rf "$out/deb"
mkdir "$out/deb"
dpkg-deb --fsys-tarfile "$deb" |
    tar -xOf - ./usr/bin/sequence-listing >"$out/deb/sequence-listing"
chmod 755 "$out/deb/sequence-listing"
build windows --preset windows-i686

# The floors print the golden listing itself, made here into a C string in
# which each line feed of the file becomes the LINE_END that the floor
# defines for its platform; the last line has one only if the file does.
golden=tests/listing.golden
last='"'
[ -n "$(tail -c 1 "$golden")" ] || last='" LINE_END'
{
	echo "/* Made by bench/run.sh from $golden. */"
	echo 'static const char listing[] ='
	sed -e 's/[\\"]/\\&/g' -e 's/^/"/' -e '$!s/$/" LINE_END/' -e "\$s/\$/$last;/" "$golden"
	echo
} >"$out/listing.h"
${CC:-cc} -O2 -static -nostdlib -fno-stack-protector -fno-pie -no-pie -s \
    -I "$out" -o "$out/floor" bench/floor-nolibc.c
musl-gcc -O2 -static -s -I "$out" -o "$out/floor-c-musl" bench/floor.c
${CC:-cc} -O2 -static -s -I "$out" -o "$out/floor-c-glibc" bench/floor.c
i686-w64-mingw32-gcc -O2 -s -I "$out" -o "$out/floor.exe" bench/floor.c

linux="floor floor-c-musl floor-c-glibc shipped static-glibc deb"
program()
{
	case $1 in
	floor*) echo "$out/$1" ;;
	*) echo "$out/$1/sequence-listing" ;;
	esac
}

# Wine runs in the environment that the toolchain gives it, with the
# build's own prefix, and a wineserver kept running throughout, so that no
# run pays for starting one; it ends with the sandbox, and its socket's
# folder in /tmp with it.
wine_environment=$out/windows/wine-environment
mkdir -p "$out/windows/wine"
"$wine_environment" wineserver -p >/dev/null 2>&1 </dev/null
"$wine_environment" wine wineboot --init >/dev/null 2>&1
windows="$wine_environment wine $out/windows/sequence-listing.exe"
windows_floor="$wine_environment wine $out/floor.exe"

# Only programs that print the same listing are worth comparing; the
# end-to-end driver checks that, with the Windows line end under Wine.
for name in $linux; do
	python3 tests/listing_test.py --golden tests/listing.golden pipe \
	    -- "$(program "$name")" || {
		echo "bench: $name does not print the listing with status 1" >&2
		exit 1
	}
done
for program in "$windows" "$windows_floor"; do
	# shellcheck disable=SC2086
	python3 tests/listing_test.py --golden tests/listing.golden --crlf pipe \
	    -- $program || {
		echo "bench: $program does not print the listing with status 1" >&2
		exit 1
	}
done

set --
for name in $linux; do
	set -- "$@" -n "$name" "$(program "$name")"
done
rm -f "$out"/linux-*.json
round=1
while [ "$round" -le "$rounds" ]; do
	hyperfine --shell=none --ignore-failure --warmup "$warmup" --runs "$runs" \
	    --style=none --export-json "$out/linux-$round.json" "$@"
	round=$((round + 1))
done

# Wine starts much more slowly than a Linux program, so a fifth of the runs,
# in one round.
wine_runs=$((runs / 5 > 10 ? runs / 5 : 10))
wine_warmup=10
if [ -n "$smoke" ]; then
	wine_runs=1
	wine_warmup=0
fi
hyperfine --shell=none --ignore-failure --warmup "$wine_warmup" --runs "$wine_runs" \
    --output=pipe --export-json "$out/windows-pipe.json" \
    -n floor "$windows_floor" -n release "$windows"
# On a console: hyperfine on a terminal of its own, which script(1) gives,
# with the programs' output on it.
script -qec "hyperfine --shell=none --ignore-failure --warmup $wine_warmup \
    --runs $wine_runs --output=inherit --export-json $out/windows-console.json \
    -n floor '$windows_floor' -n release '$windows'" /dev/null >/dev/null

# Peak resident memory in KiB: the median over many runs.
peak()
{
	i=0
	while [ "$i" -lt "$samples" ]; do
		/usr/bin/time -f %M "$1" 2>&1 >/dev/null | tail -n 1
		i=$((i + 1))
	done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

set --
for name in $linux; do
	set -- "$@" --memory "$name=$(peak "$(program "$name")")" \
	    --size "$name=$(program "$name")"
done
echo
echo "$(nproc) cores; wall time is hyperfine's median, memory the median peak resident set"
python3 bench/report.py "Linux, against a floor with no C library; goal for shipped: a median of at most 1.25" \
    "$out"/linux-[0-9]*.json "$@"
python3 bench/report.py "Windows under Wine, on a pipe; goal for release: at most 1.10" \
    "$out/windows-pipe.json"
python3 bench/report.py "Windows under Wine, on a console; goal for release: about 1.5" \
    "$out/windows-console.json"
echo
if [ -n "$smoke" ]; then
	echo "bench: smoke check passed: $linux, and the release and floor.exe under Wine, each printed the exact listing with status 1 and ran once under hyperfine, the Linux ones once under /usr/bin/time too; one run each, so the times above measure nothing"
else
	echo "bench: $linux, and the release and floor.exe under Wine, each printed the exact listing with status 1; the tables above give the ratios and their goals, which this script does not judge"
fi
