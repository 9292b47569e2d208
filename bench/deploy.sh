#!/usr/bin/env bash
# Deploys a generated site (5,000 files of mixed sizes, about 200 MB) to the `awsemu` emulator with
# `vorlis deploy` and, in the same run and against the same emulator, copies the same directory with
# `aws s3 sync` to a bucket of its own. Three phases, each timed for both tools:
#   first      the whole site is new
#   unchanged  the same site again
#   changed    10 files changed
# vorlis does more than copy: it uploads into a content-addressed release, writes its manifest,
# verifies every object of the release (exact mode: every body is read back and hashed), switches the
# distribution's origin path and invalidates. The emulator's CloudFront deploys and invalidates at
# once here, so that the run measures the tools and not a propagation delay. The site's
# infrastructure (bucket, certificate, distribution) is provisioned before the timed phases, with a
# one-file site, by the provisioning program. Prints wall seconds, the ratio vorlis/awscli and the
# peak resident memory of vorlis per phase. Everything it starts and generates is removed on exit.
#
#   bench/deploy.sh [FILES] [BYTES]     (defaults 5000 and 209715200; BUILD_DIR overrides
#                                        build/bench-release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-5000}
bytes=${2:-209715200}
build=${BUILD_DIR:-$root/build/bench-release}
aws=/usr/bin/aws

for tool in "$aws" curl /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/deploy.sh: $tool is missing (Debian packages awscli, curl, time)" >&2
    exit 1
  fi
done

targets=(vorlis vorlis-provision-dev awsemu collect_bench)
if [[ ! -x $build/src/vorlis || ! -x $build/tools/provision/vorlis-provision-dev ||
  ! -x $build/tools/awsemu/awsemu || ! -x $build/bench/collect_bench ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVORLIS_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target "${targets[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlis-deploy-bench-XXXXXX")
emu_pid=
cleanup() {
  if [[ -n $emu_pid ]]; then kill "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating $files files, $bytes bytes ..."
mkdir "$work/site" "$work/seed" "$work/home"
"$build/bench/collect_bench" generate "$work/site" "$((files - 1))" "$bytes"
printf '<!doctype html><h1>deploy benchmark</h1>\n' >"$work/site/index.html"
printf '<!doctype html><h1>seed</h1>\n' >"$work/seed/index.html"

"$build/tools/awsemu/awsemu" --https-port 0 --http-port 0 --edge-port 0 --ca-file "$work/ca.pem" \
  --info-file "$work/info.json" >"$work/env.sh" 2>"$work/awsemu.log" &
emu_pid=$!
for ((i = 0; i < 200; i++)); do
  [[ -s $work/info.json ]] && break
  sleep 0.05
done
[[ -s $work/info.json ]] || { echo "bench/deploy.sh: awsemu did not start" >&2; cat "$work/awsemu.log" >&2; exit 1; }
sleep 0.1
set -a
# shellcheck disable=SC1091
source "$work/env.sh"
set +a
export HOME=$work/home AWS_CONFIG_FILE=$work/home/none AWS_SHARED_CREDENTIALS_FILE=$work/home/none
export AWS_EC2_METADATA_DISABLED=true AWS_DEFAULT_REGION=us-east-1 AWS_REGION=us-east-1
export VORLIS_DOMAIN=bench.example.com
control=$AWSEMU_HTTP_ENDPOINT/_awsemu
post() { curl -fsS -X POST -H 'Content-Type: application/json' -d "$2" "$control/$1" >/dev/null; }

post cloudfront/settings '{"deploy_seconds": 0, "invalidation_seconds": 0}'

# Provisioning with a one-file site: the stop at the pending certificate, the issue, the completion.
status=0
VORLIS_SOURCE_DIR=$work/seed "$build/tools/provision/vorlis-provision-dev" >"$work/provision.log" 2>&1 || status=$?
[[ $status == 2 ]] || { echo "bench/deploy.sh: provisioning: exit $status" >&2; cat "$work/provision.log" >&2; exit 1; }
post acm/issue '{"domain": "bench.example.com"}'
VORLIS_SOURCE_DIR=$work/seed "$build/tools/provision/vorlis-provision-dev" >"$work/provision.log" 2>&1 ||
  { echo "bench/deploy.sh: provisioning failed" >&2; cat "$work/provision.log" >&2; exit 1; }
"$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" s3api create-bucket \
  --bucket awscli-deploy-bench >/dev/null

# Runs a command under /usr/bin/time; sets `secs` and `kib` (peak resident set).
timed() {
  local log=$1
  shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$log" 2>&1; then
    echo "bench/deploy.sh: failed: $*" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  read -r secs kib <"$work/time"
}

results=()
phase() {
  local name=$1
  timed "$work/vorlis-$name.log" env VORLIS_SOURCE_DIR="$work/site" "$build/src/vorlis" deploy
  local ours=$secs peak=$kib
  timed "$work/awscli-$name.log" "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" \
    s3 sync --only-show-errors "$work/site" s3://awscli-deploy-bench/site
  local theirs=$secs
  results+=("$(printf '%-10s %9.2f %9.2f %7.2f %10d' "$name" "$ours" "$theirs" \
    "$(awk -v o="$ours" -v t="$theirs" 'BEGIN {print (t > 0 ? o / t : 0)}')" "$peak")")
  echo "$name: vorlis ${ours}s (peak ${peak} KiB), awscli ${theirs}s"
}

phase first
phase unchanged
# Ten files change (awscli notices a change through size and modification time, so the size grows).
mapfile -t changed < <(find "$work/site" -type f -name 'file-*' | sort | head -n 10)
for f in "${changed[@]}"; do printf 'changed %s\n' "$(date +%s%N)" >>"$f"; done
phase changed

echo
printf '%-10s %9s %9s %7s %10s\n' phase vorlis_s awscli_s ratio peak_KiB
printf '%s\n' "${results[@]}"
grep -h '^Active release:' "$work"/vorlis-*.log | uniq -c | sed 's/^/releases: /'
