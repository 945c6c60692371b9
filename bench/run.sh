#!/bin/sh
# Measures how the release program's start-to-exit time and peak memory
# compare with a floor (bench/floor.c: the finished listing in one write)
# and with the same program linked dynamically.  Prints the ratios against
# the floor; the goal is at most 1.10 for the release program in both.
#
#     bench/run.sh [RUNS]
set -eu

cd "$(dirname "$0")/.."
runs=${1:-2000}
out=build/bench
mkdir -p "$out"

for tool in hyperfine /usr/bin/time; do
	command -v "$tool" >/dev/null 2>&1 || {
		echo "bench: $tool is missing (apt-get install hyperfine time)" >&2
		exit 1
	}
done

cmake --preset release -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset release >/dev/null
cmake -S . -B "$out/dynamic" -DCMAKE_BUILD_TYPE=Release \
    -DSEQUENCE_LISTING_STATIC=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/dynamic" >/dev/null
${CC:-cc} -O2 -static -s -o "$out/floor" bench/floor.c

release=build/release/sequence-listing
dynamic=$out/dynamic/sequence-listing
floor=$out/floor

# Only programs that print the same listing are worth comparing.
for program in "$release" "$dynamic" "$floor"; do
	status=0
	"$program" >"$out/listing" || status=$?
	if [ "$status" -ne 1 ] || ! cmp -s "$out/listing" tests/listing.golden; then
		echo "bench: $program does not print the listing with status 1" >&2
		exit 1
	fi
done

hyperfine --shell=none --ignore-failure --warmup 100 --runs "$runs" \
    --export-json "$out/times.json" \
    -n floor "$floor" -n release "$release" -n dynamic "$dynamic"

# Peak resident memory in KiB: the median over many runs.
peak()
{
	i=0
	while [ "$i" -lt 200 ]; do
		/usr/bin/time -f %M "$1" 2>&1 >/dev/null | tail -n 1
		i=$((i + 1))
	done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

python3 - "$out/times.json" "$(peak "$floor")" "$(peak "$release")" \
    "$(peak "$dynamic")" "$(nproc)" <<'EOF'
import json, sys

times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
memory = dict(zip(["floor", "release", "dynamic"], map(int, sys.argv[2:5])))
print(f"\n{sys.argv[5]} cores; wall time is hyperfine's median, memory the "
      "median peak resident set; goal for release: both ratios at most 1.10")
print(f"{'program':8} {'median ms':>9} {'ratio':>6} {'peak KiB':>9} {'ratio':>6}")
for name in ["floor", "release", "dynamic"]:
    median = times[name]["median"]
    print(f"{name:8} {median * 1000:9.3f} {median / times['floor']['median']:6.2f} "
          f"{memory[name]:9d} {memory[name] / memory['floor']:6.2f}")
EOF
