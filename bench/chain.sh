#!/usr/bin/env bash
# Prints the chain of requests on a run's critical path, as the benchmarks keep it
# (<run>.critical-path.json, from the emulator's counters/critical-path): one line per stretch of
# consecutive links with the same operation, with the number of links, when the first arrived and
# the last was answered (milliseconds since the counters' reset) and the first link's request. A
# stretch of many links of one operation is a pool working through more requests than it holds at
# once; a stretch of one is a request that waited for the answer before it.
#
#   bench/chain.sh FILE.critical-path.json      (needs jq)
set -euo pipefail

if [[ $# != 1 ]]; then
  echo "usage: bench/chain.sh FILE.critical-path.json" >&2
  exit 2
fi
command -v jq >/dev/null || {
  echo "bench/chain.sh: jq is missing (Debian package jq)" >&2
  exit 1
}

jq -r '
  "length \(.length)" ,
  (reduce .chain[] as $link ([];
      ($link.exchange | split(" ")[0]) as $op
      | if length > 0 and .[-1].op == $op
        then .[-1].n += 1 | .[-1].end = $link.answered_ms
        else . + [{op: $op, n: 1, start: $link.arrived_ms, end: $link.answered_ms, first: $link.exchange}]
        end)
   | .[]
   | "\(.n | tostring | (" " * (5 - length)) + .) \(.start | floor | tostring | (" " * (7 - length)) + .)-\(.end | floor | tostring) ms  \(.first)")
' "$1"
