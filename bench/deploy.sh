#!/usr/bin/env bash
# Deploys a generated site (5,000 files of mixed sizes, about 200 MB) to the `awsemu` emulator with
# `vorlis deploy` and, in the same run and against the same emulator, copies the same directory with
# `aws s3 sync` to a bucket of its own. Three phases, each run by both tools back to back:
#   first      the whole site is new (the site was provisioned with a one-file site)
#   unchanged  the same site again
#   changed    10 files changed (their size grows, so that awscli notices through size and time)
# The phases run once per added latency in LATENCY_MS (default "0 20"): after provisioning, the
# emulator delays every request by that many milliseconds (a fault of kind delay on every
# operation), a round trip to S3 as a remote client sees it.
#
# vorlis does more than copy: it writes a content-addressed release (files that the active release
# holds unchanged are copied inside S3), writes its manifest, verifies the release before and again
# right before activation (in exact mode by reading every body back and hashing it), switches the distribution's origin path and invalidates. The emulator's CloudFront deploys and
# invalidates at once here, so that the run measures the tools and not a propagation delay.
#
# vorlis runs once per verification mode in VERIFY_MODES (default "exact"; "exact checksum" for
# both), each mode with a site of its own on the same emulator, and each run is given the mode as
# VORLIS_VERIFY_MODE. Until vorlis reads that setting, it has no effect: every mode then measures
# the default, exact verification.
#
# Per tool, mode and phase it prints wall seconds, the CPU seconds of the tool and of the emulator
# (both share the machine's cores), the requests the emulator served (its counters, every service),
# the sequential round trips on the critical path (the longest chain of requests of which each was
# sent after the answer to the one before: at an added latency L the run takes at least that many
# times L; without one, answers often go out before a request sent beside them arrives, and the
# count approaches the number of requests), the object bytes sent (the sizes of the files the tool
# reports as uploaded: vorlis's "uploaded" lines, awscli's "upload:" lines), the body bytes of every
# request and every answer (what the tool uploaded and downloaded), the bytes the emulator read from
# its sockets (every request's TLS records, headers and bodies), the peak resident memory and the
# load average when the run began. Everything it starts and generates is removed on exit; BENCH_OUT
# names a directory that keeps the logs, the counters and the chain of requests on each run's
# critical path (<lat>-<phase>-<tool>[-<mode>].critical-path.json, which bench/chain.sh prints).
#
#   bench/deploy.sh [FILES] [BYTES]     (defaults 5000 and 209715200; BUILD_DIR overrides
#                                        build/bench-release)
#   bench/deploy.sh --scale             the scale run: 50,000 files, 262144000 bytes (250 MiB), at
#                                        0 ms unless LATENCY_MS says otherwise
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench-release}
aws=/usr/bin/aws
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_args deploy "$@"
mode_list=$(verify_modes)
mapfile -t modes <<<"$mode_list"

bench_prepare deploy "awscli, curl, time" "$aws"
printf '<!doctype html><h1>deploy benchmark</h1>\n' >"$work/original/index.html"
printf '<!doctype html><h1>seed</h1>\n' >"$work/seed/index.html"
mapfile -t changed < <(cd "$work/original" && find . -type f -name 'file-*' | sed 's|^\./||' | sort | head -n 10)

tool_width=8
# The object bytes a run sent: the sizes of the site keys a filter reads from the tool's log.
sent_bytes() {
  local tool=$1 log=$2
  case $tool in
    vorlis) sed -n 's|^  uploaded _[a-z]*/releases/[0-9a-f]*/||p' "$log" | object_bytes ;;
    awscli) sed -n 's|^upload: .* to s3://awscli-deploy-bench/site/||p' "$log" | object_bytes ;;
  esac
}

# The site deployed in each verification mode.
site_domain() { echo "$1.bench.example.com"; }

phase() {
  local lat=$1 name=$2 mode
  (cd "$work/site" && find . -type f -printf '%P\t%s\n') >"$work/sizes.tsv"
  for mode in "${modes[@]}"; do
    bench_run "$lat" "$mode" "$name" vorlis env VORLIS_DOMAIN="$(site_domain "$mode")" \
      VORLIS_VERIFY_MODE="$mode" VORLIS_SOURCE_DIR="$work/site" "$build/src/vorlis" deploy
  done
  bench_run "$lat" - "$name" awscli "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" \
    s3 sync --no-progress "$work/site" s3://awscli-deploy-bench/site
}

for lat in $latencies; do
  echo "--- added latency ${lat} ms"
  rm -rf "$work/site"
  cp -a "$work/original" "$work/site"
  emu_start
  for mode in "${modes[@]}"; do provision_site "$(site_domain "$mode")" "$work/seed"; done
  "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" s3api create-bucket \
    --bucket awscli-deploy-bench >/dev/null
  emu_latency "$lat"

  phase "$lat" first
  phase "$lat" unchanged
  for f in "${changed[@]}"; do printf 'changed %s\n' "$(date +%s%N)" >>"$work/site/$f"; done
  phase "$lat" changed
  emu_stop
done

echo
changed_bytes=$(for f in "${changed[@]}"; do stat -c %s "$work/site/$f"; done | awk '{t += $1} END {print t}')
echo "site: $(du -sb "$work/original" | cut -f1) bytes; the 10 changed files: $changed_bytes bytes;" \
  "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
results_header
printf '%s\n' "${results[@]}"
