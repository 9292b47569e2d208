#!/usr/bin/env bash
# Times full site file collection against `find DIR -type f -print0 | xargs -0 sha256sum` over the
# same generated tree (20,000 files of mixed sizes, 1 GiB), with a warm page cache for both, in
# alternating runs; prints the medians, the ratio (ours over theirs) and peak memory. Peak memory is
# also measured over a tree with the same layout and tiny files, to show that it does not grow with
# file sizes. The generated trees are removed on exit.
#
#   bench/collect.sh [RUNS]     (default 5; BUILD_DIR overrides build/sitefiles-release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
files=20000
total=$((1024 * 1024 * 1024))
build=${BUILD_DIR:-$root/build/sitefiles-release}
bench=$build/bench/collect_bench

if [[ ! -x $bench ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVORLIS_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target collect_bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlis-collect-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/site" "$work/tiny"

echo "generating $files files, $total bytes in $work/site ..."
"$bench" generate "$work/site" "$files" "$total"
"$bench" generate "$work/tiny" "$files" "$files"

# The same digests as the peer, file for file (this also warms the cache for both).
"$bench" collect "$work/site" --list 2>/dev/null | sort >"$work/ours.txt"
find "$work/site" -type f -print0 | xargs -0 sha256sum | sort >"$work/theirs.txt"
if ! cmp -s "$work/ours.txt" "$work/theirs.txt"; then
  echo "collect_bench: digests differ from sha256sum" >&2
  exit 1
fi
echo "digests agree with sha256sum for $(wc -l <"$work/ours.txt") files"

now() { date +%s%N; }
ours=()
theirs=()
maxrss=0
for ((i = 0; i < runs; i++)); do
  start=$(now)
  line=$("$bench" collect "$work/site")
  ours+=($(($(now) - start)))
  rss=${line##*maxrss_kib=}
  ((rss > maxrss)) && maxrss=$rss

  start=$(now)
  find "$work/site" -type f -print0 | xargs -0 sha256sum >/dev/null
  theirs+=($(($(now) - start)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
ms() { awk -v ns="$1" 'BEGIN {printf "%.1f", ns / 1e6}'; }
ours_median=$(median "${ours[@]}")
theirs_median=$(median "${theirs[@]}")

tiny_line=$("$bench" collect "$work/tiny")
tiny_rss=${tiny_line##*maxrss_kib=}
peer_rss=""
if [[ -x /usr/bin/time ]]; then
  peer_rss=$( { /usr/bin/time -f '%M' sh -c 'find "$1" -type f -print0 | xargs -0 sha256sum >/dev/null' _ "$work/site"; } 2>&1 | tail -1)
fi

echo "runs:                 $runs (alternating, warm cache)"
echo "ours   (collect):     median $(ms "$ours_median") ms   [$(for t in "${ours[@]}"; do printf '%s ' "$(ms "$t")"; done)]"
echo "theirs (sha256sum):   median $(ms "$theirs_median") ms   [$(for t in "${theirs[@]}"; do printf '%s ' "$(ms "$t")"; done)]"
echo "ratio (ours/theirs):  $(awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN {printf "%.3f", a / b}')"
echo "peak memory, ours:    ${maxrss} KiB over 1 GiB (largest file 32 MiB); ${tiny_rss} KiB over the same layout with 1-byte files"
[[ -n $peer_rss ]] && echo "peak memory, theirs:  ${peer_rss} KiB (largest process of the pipeline)"
exit 0
