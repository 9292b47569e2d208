#!/usr/bin/env bash
# Uploads the same 2,000 small files into the `awsemu` emulator three ways in one run and compares
# request rates:
#   vorlis  s3_put_head_bench: PUT every file, then HEAD every object, 16 workers
#   awscli  `aws s3 cp --recursive` (Debian's awscli, its default 10 concurrent requests)
#   rclone  `rclone copy` (Debian's rclone, its defaults)
# Each peer's requests are counted by the emulator (its /_awsemu/counters), so the rate is requests
# actually served per second of wall time. Prints the rates and the ratios vorlis/awscli and
# vorlis/rclone. Everything it starts and generates is removed on exit.
#
#   bench/s3.sh [FILES]      (default 2000; BUILD_DIR overrides build/bench-release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=${1:-2000}
build=${BUILD_DIR:-$root/build/bench-release}
aws=/usr/bin/aws
rclone=/usr/bin/rclone

for tool in "$aws" "$rclone" curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/s3.sh: $tool is missing (Debian packages awscli, rclone, curl)" >&2
    exit 1
  fi
done

if [[ ! -x $build/bench/s3_put_head_bench || ! -x $build/tools/awsemu/awsemu ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVORLIS_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target s3_put_head_bench awsemu
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlis-s3-bench-XXXXXX")
emu_pid=
cleanup() {
  if [[ -n $emu_pid ]]; then kill "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/site"
for ((i = 0; i < files; i++)); do
  printf 'object %05d %s\n' "$i" "$(head -c 48 /dev/urandom | base64 -w0)" >"$work/site/f$(printf '%05d' "$i").txt"
done

"$build/tools/awsemu/awsemu" --https-port 0 --http-port 0 --edge-port 0 --ca-file "$work/ca.pem" \
  --info-file "$work/info.json" >"$work/env.sh" 2>"$work/awsemu.log" &
emu_pid=$!
for ((i = 0; i < 200; i++)); do
  [[ -s $work/info.json ]] && break
  sleep 0.05
done
[[ -s $work/info.json ]] || { echo "bench/s3.sh: awsemu did not start" >&2; cat "$work/awsemu.log" >&2; exit 1; }
sleep 0.1
set -a
# shellcheck disable=SC1091
source "$work/env.sh"
set +a
export AWS_DEFAULT_REGION=us-east-1 AWS_REGION=us-east-1
control=$AWSEMU_HTTP_ENDPOINT/_awsemu

reset_counters() { curl -fsS -X POST --data "" "$control/counters/reset" >/dev/null; }
served() { curl -fsS "$control/counters" | sed -n 's/.*"total":\([0-9]*\).*/\1/p'; }
now() { date +%s%N; }
rate() { awk -v n="$1" -v ns="$2" 'BEGIN {printf "%.1f", n / (ns / 1e9)}'; }

# One bucket per tool, created up front so that no run pays for it.
for b in vorlis-bench awscli-bench rclone-bench; do
  "$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" s3api create-bucket --bucket "$b" >/dev/null
done

reset_counters
start=$(now)
line=$("$build/bench/s3_put_head_bench" --endpoint "$AWS_ENDPOINT_URL" --ca "$AWS_CA_BUNDLE" --bucket vorlis-bench \
  --prefix site --dir "$work/site" --workers 16)
ours_ns=$(($(now) - start))
ours_requests=$(served)
echo "vorlis: $line"

reset_counters
start=$(now)
"$aws" --endpoint-url "$AWS_ENDPOINT_URL" --ca-bundle "$AWS_CA_BUNDLE" s3 cp --recursive --only-show-errors \
  "$work/site" s3://awscli-bench/site
awscli_ns=$(($(now) - start))
awscli_requests=$(served)

cat >"$work/rclone.conf" <<EOF
[emu]
type = s3
provider = Other
env_auth = true
endpoint = $AWS_ENDPOINT_URL
region = us-east-1
force_path_style = true
EOF
reset_counters
start=$(now)
# rclone takes the CA through --ca-cert; its AWS SDK refuses AWS_CA_BUNDLE.
env -u AWS_CA_BUNDLE "$rclone" --config "$work/rclone.conf" --ca-cert "$AWS_CA_BUNDLE" copy "$work/site" \
  emu:rclone-bench/site
rclone_ns=$(($(now) - start))
rclone_requests=$(served)

ours_rps=$(rate "$ours_requests" "$ours_ns")
awscli_rps=$(rate "$awscli_requests" "$awscli_ns")
rclone_rps=$(rate "$rclone_requests" "$rclone_ns")
printf '%-8s %8s requests in %7.2f s = %8s requests/s\n' \
  vorlis "$ours_requests" "$(awk -v ns="$ours_ns" 'BEGIN {print ns / 1e9}')" "$ours_rps" \
  awscli "$awscli_requests" "$(awk -v ns="$awscli_ns" 'BEGIN {print ns / 1e9}')" "$awscli_rps" \
  rclone "$rclone_requests" "$(awk -v ns="$rclone_ns" 'BEGIN {print ns / 1e9}')" "$rclone_rps"
awk -v o="$ours_rps" -v a="$awscli_rps" -v r="$rclone_rps" \
  'BEGIN {printf "ratio vorlis/awscli = %.2f (goal >= 2)\nratio vorlis/rclone = %.2f\n", o / a, o / r}'
