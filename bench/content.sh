#!/usr/bin/env bash
# Publishes a generated site (5,000 files of mixed sizes, about 200 MB) to the `awsemu` emulator with
# `vorlis upload` and `vorlis sync --delete --yes` (a provisioned site each, atomic layout), and in the
# same run, against the same emulator, the same directory with `aws s3 sync --delete` and
# `rclone sync` (their defaults), each to a bucket of its own. Four phases, each run by every tool
# back to back:
#   first      the whole site is new (the vorlis sites were provisioned with a one-file site)
#   unchanged  the same files again
#   changed    10 files changed (their size grows, so that every tool notices)
#   deleted    10 other files removed locally (upload never deletes: for it, an unchanged run)
# The phases run once per added latency in LATENCY_MS (default "0 20"): after provisioning, the
# emulator delays every request by that many milliseconds (a fault of kind delay on every
# operation), a round trip to S3 as a remote client sees it.
#
# vorlis does more than copy: it builds a content-addressed release (unchanged objects copied inside
# S3 from the active one), writes its manifest, reads the active and the new release back in exact
# mode (every body downloaded and hashed), switches the distribution's origin path and invalidates.
#
# vorlis runs once per verification mode in VERIFY_MODES (default "exact"; "exact checksum" for
# both), each mode with an upload and a sync site of its own on the same emulator, and each run is
# given the mode as VORLIS_VERIFY_MODE. Until vorlis reads that setting, it has no effect: every
# mode then measures the default, exact verification.
#
# Per tool, mode and phase it prints wall seconds, the CPU seconds of the tool and of the emulator
# (both share the machine's cores), the requests the emulator served (its counters, every service),
# the sequential round trips on the critical path (the longest chain of requests of which each was
# sent after the answer to the one before: at an added latency L the run takes at least that many
# times L; without one, answers often go out before a request sent beside them arrives, and the
# count approaches the number of requests), the object bytes sent (the sizes of the files the tool
# reports as uploaded: vorlis's summary or change lines, awscli's "upload:" lines, rclone's "Copied"
# lines), the body bytes of every request and every answer (what the tool uploaded and downloaded),
# the bytes the emulator read from its sockets (every request's TLS records, headers and bodies: an
# upper bound of what was sent), the peak resident memory and the load average when the run began.
# Everything it starts and generates is removed on exit; BENCH_OUT names a directory that keeps the
# logs, the counters and the chain of requests on each run's critical path
# (<lat>-<phase>-<tool>[-<mode>].critical-path.json, which bench/chain.sh prints).
#
#   bench/content.sh [FILES] [BYTES]    (defaults 5000 and 209715200; BUILD_DIR overrides
#                                        build/bench-release)
#   bench/content.sh --scale            the scale run: 50,000 files, 262144000 bytes (250 MiB), at
#                                        0 ms unless LATENCY_MS says otherwise
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench-release}
aws=/usr/bin/aws
rclone=/usr/bin/rclone
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_args content "$@"
mode_list=$(verify_modes)
mapfile -t modes <<<"$mode_list"

bench_prepare content "awscli, rclone, curl, time" "$aws" "$rclone"
printf '<!doctype html><h1>content benchmark</h1>\n' >"$work/original/index.html"
printf '<!doctype html><h1>seed</h1>\n' >"$work/seed/index.html"
mapfile -t generated < <(cd "$work/original" && find . -type f -name 'file-*' | sed 's|^\./||' | sort)
changed=("${generated[@]:0:10}")
deleted=("${generated[@]: -10}")

tool_width=14
# The object bytes a run sent: the sizes of the site keys a filter reads from the tool's log.
sent_bytes() {
  local tool=$1 log=$2
  case $tool in
    vorlis-upload) sed -n 's/^Upload complete: .*, \([0-9]*\) bytes written .*/\1/p' "$log" ;;
    vorlis-sync) awk -F '\t' '$1 == "upload" || $1 == "update" {total += $2} END {print total + 0}' "$log" ;;
    awscli) sed -n 's|^upload: .* to s3://awscli-bench/site/||p' "$log" | object_bytes ;;
    rclone) sed -n 's/.*INFO  : \(.*\): Copied (\(new\|replaced existing\))$/\1/p' "$log" | object_bytes ;;
  esac
}

# The site of `site_domain COMMAND MODE` (COMMAND: upload or sync).
site_domain() { echo "$1.$2.bench.example.com"; }

phase() {
  local lat=$1 name=$2 mode
  (cd "$work/site" && find . -type f -printf '%P\t%s\n') >"$work/sizes.tsv"
  for mode in "${modes[@]}"; do
    bench_run "$lat" "$mode" "$name" vorlis-upload env VORLIS_DOMAIN="$(site_domain upload "$mode")" \
      VORLIS_VERIFY_MODE="$mode" VORLIS_SOURCE_DIR="$work/site" "$build/src/vorlis" upload
    bench_run "$lat" "$mode" "$name" vorlis-sync env VORLIS_DOMAIN="$(site_domain sync "$mode")" \
      VORLIS_VERIFY_MODE="$mode" VORLIS_SOURCE_DIR="$work/site" "$build/src/vorlis" sync --delete --yes
  done
  bench_run "$lat" - "$name" awscli "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" \
    s3 sync --delete --no-progress "$work/site" s3://awscli-bench/site
  # rclone takes the CA through --ca-cert; its AWS SDK refuses AWS_CA_BUNDLE.
  bench_run "$lat" - "$name" rclone env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone.conf" \
    --ca-cert "$AWS_CA_BUNDLE" sync -v "$work/site" emu:rclone-bench/site
}

for lat in $latencies; do
  echo "--- added latency ${lat} ms"
  rm -rf "$work/site"
  cp -a "$work/original" "$work/site"
  emu_start
  for mode in "${modes[@]}"; do
    provision_site "$(site_domain upload "$mode")" "$work/seed"
    provision_site "$(site_domain sync "$mode")" "$work/seed"
  done
  for b in awscli-bench rclone-bench; do
    "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" s3api create-bucket --bucket "$b" \
      >/dev/null
  done
  cat >"$work/rclone.conf" <<EOF
[emu]
type = s3
provider = Other
env_auth = true
endpoint = $AWS_ENDPOINT_URL
region = us-east-1
force_path_style = true
EOF
  emu_latency "$lat"

  phase "$lat" first
  phase "$lat" unchanged
  for f in "${changed[@]}"; do printf 'changed %s\n' "$(date +%s%N)" >>"$work/site/$f"; done
  phase "$lat" changed
  for f in "${deleted[@]}"; do rm "$work/site/$f"; done
  phase "$lat" deleted
  emu_stop
done

echo
changed_bytes=$(for f in "${changed[@]}"; do stat -c %s "$work/site/$f"; done | awk '{t += $1} END {print t}')
echo "site: $(du -sb "$work/original" | cut -f1) bytes; the 10 changed files: $changed_bytes bytes"
results_header
printf '%s\n' "${results[@]}"
