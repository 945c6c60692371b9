#!/bin/sh

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Measures how the release programs' start-to-exit time compares with a
# floor (bench/floor.c: the finished listing in one write) and prints the
# ratios against it.
#
# Linux: the release program and the same program linked dynamically, with
# their peak memory too; the goal is at most 1.10 for the release program in
# both.  Windows, under Wine: the release program on a pipe, where the goal
# is at most 1.10, and on a console, where one console write for each of the
# 201 printf calls costs about 1.5.
#
#     bench/run.sh [RUNS]
set -eu

cd "$(dirname "$0")/.."
runs=${1:-2000}
out=build/bench
mkdir -p "$out"

for tool in hyperfine /usr/bin/time script i686-w64-mingw32-gcc wine; do
	command -v "$tool" >/dev/null 2>&1 || {
		echo "bench: $tool is missing (apt-get install hyperfine time" \
		    "bsdutils gcc-mingw-w64-i686 wine wine32:i386)" >&2
		exit 1
	}
done

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
cmake -S . -B "$out/dynamic" -DCMAKE_BUILD_TYPE=Release \
    -DSEQUENCE_LISTING_STATIC=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/dynamic" >/dev/null
cmake -S . -B "$out/windows" --toolchain cmake/i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/windows" >/dev/null
${CC:-cc} -O2 -static -s -o "$out/floor" bench/floor.c
i686-w64-mingw32-gcc -O2 -s -o "$out/floor.exe" bench/floor.c

release=build/release/sequence-listing
dynamic=$out/dynamic/sequence-listing
floor=$out/floor

# A Wine prefix of the benchmark's own, and a wineserver kept running
# throughout, so that no run pays for starting one.
WINEPREFIX=$PWD/$out/wine
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k' EXIT
wine wineboot --init >/dev/null 2>&1
windows="wine $out/windows/sequence-listing.exe"
windows_floor="wine $out/floor.exe"

# Only programs that print the same listing are worth comparing; the
# end-to-end driver checks that, with the Windows line end under Wine.
for program in "$release" "$dynamic" "$floor" "$windows" "$windows_floor"; do
	case $program in
	wine*) crlf=--crlf ;;
	*) crlf= ;;
	esac
	# shellcheck disable=SC2086
	python3 tests/listing_test.py --golden tests/listing.golden $crlf pipe \
	    -- $program || {
		echo "bench: $program does not print the listing with status 1" >&2
		exit 1
	}
done

hyperfine --shell=none --ignore-failure --warmup 100 --runs "$runs" \
    --export-json "$out/linux.json" \
    -n floor "$floor" -n release "$release" -n dynamic "$dynamic"

# Wine starts much more slowly than a Linux program, so a tenth of the runs.
wine_runs=$((runs / 10 > 10 ? runs / 10 : 10))
hyperfine --shell=none --ignore-failure --warmup 10 --runs "$wine_runs" \
    --output=pipe --export-json "$out/windows-pipe.json" \
    -n floor "$windows_floor" -n release "$windows"
# On a console: hyperfine on a terminal of its own, which script(1) gives,
# with the programs' output on it.
script -qec "hyperfine --shell=none --ignore-failure --warmup 10 \
    --runs $wine_runs --output=inherit --export-json $out/windows-console.json \
    -n floor '$windows_floor' -n release '$windows'" /dev/null >/dev/null

# Peak resident memory in KiB: the median over many runs.
peak()
{
	i=0
	while [ "$i" -lt 200 ]; do
		/usr/bin/time -f %M "$1" 2>&1 >/dev/null | tail -n 1
		i=$((i + 1))
	done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo
echo "$(nproc) cores; wall time is hyperfine's median, memory the median peak resident set"
python3 bench/report.py "Linux; goal for release: both ratios at most 1.10" \
    "$out/linux.json" floor="$(peak "$floor")" release="$(peak "$release")" \
    dynamic="$(peak "$dynamic")"
python3 bench/report.py "Windows under Wine, on a pipe; goal for release: at most 1.10" \
    "$out/windows-pipe.json"
python3 bench/report.py "Windows under Wine, on a console; goal for release: about 1.5" \
    "$out/windows-console.json"
