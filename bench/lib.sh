# Shared by the benchmark scripts (sourced, not run): the release build, the `awsemu` emulator's
# start and stop, its control API (CloudFront settings, faults, request counters), the bytes it
# received, the provisioning of a vorlis site, and timing. The sourcing script sets `root` (the
# checkout), `build`, `files` and `bytes` first (`bench_args` sets `files`, `bytes` and
# `latencies` from the script's arguments).
#
#   bench_args NAME ARGS...       [FILES] [BYTES], or --scale for the scale run: 50,000 files,
#                                 250 MiB, at 0 ms unless LATENCY_MS says otherwise
#   verify_modes                  the values of VERIFY_MODES (default "exact"), each checked
#   object_bytes                  sums the sizes (from $work/sizes.tsv, written by each phase) of the
#                                 site keys read on standard input
#   bench_run LAT MODE PHASE TOOL CMD...
#                                 `measure`s CMD, keeps its log, counters and critical path in
#                                 $work/runs, adds a row to `results` (MODE: the verification mode
#                                 of a vorlis run, "-" for a peer; the object bytes from the
#                                 script's `sent_bytes TOOL LOG`; the tool column `tool_width` wide)
#   results_header                the header line of the rows in `results`
#   bench_prepare NAME PACKAGES TOOL...
#                                 checks that the peers TOOL (and curl, time) are installed, naming
#                                 the Debian PACKAGES otherwise; builds the release targets; makes the
#                                 scratch directory `work` (removed on exit with the emulator, its
#                                 runs kept in BENCH_OUT when set) and generates the site of `files`
#                                 files and `bytes` bytes in $work/original
#   bench_build BUILD TARGET...   configures a Release build in BUILD (ccache when installed) and
#                                 builds the targets when one of their executables is missing
#   emu_start                     starts the emulator on free ports, exports its endpoints and keys
#   emu_stop                      stops it (also safe when it is not running)
#   emu_latency MS                delays every request by MS milliseconds (0: no delay)
#   counters_reset, counters_json, counter JSON OP, json_total JSON, json_number JSON KEY
#   emu_bytes_in                  bytes the emulator has read from its sockets so far (TLS records,
#                                 headers and bodies of every request)
#   provision_site DOMAIN SEED    provisions a vorlis site for DOMAIN with the one-file site SEED
#   timed LOG CMD...              runs CMD under /usr/bin/time; sets `secs`, `cpu` (user and system
#                                 seconds of CMD) and `kib` (peak RSS)
#   measure LOG CMD...            `timed` with the counters reset first; also sets `counts` (the
#                                 counters' JSON), `requests` (their total), `round_trips` (the
#                                 sequential round trips on the critical path: the longest chain of
#                                 requests each sent after the answer to the one before), `up_bytes`
#                                 and `down_bytes` (the body bytes of every request and answer: what
#                                 the tool uploaded and downloaded), `bytes_in` and `emu_cpu` (the
#                                 emulator's user and system seconds meanwhile: it shares the
#                                 machine's cores with the tool)

bench_args() {
  local name=$1
  shift
  if [[ ${1:-} == --scale ]]; then
    files=50000
    bytes=262144000
    # shellcheck disable=SC2034  # read by the sourcing script
    latencies=${LATENCY_MS:-0}
    return
  fi
  if [[ ${1:-} == -* ]]; then
    echo "usage: bench/$name.sh [FILES [BYTES]] | bench/$name.sh --scale" >&2
    exit 2
  fi
  files=${1:-5000}
  bytes=${2:-209715200}
  # shellcheck disable=SC2034
  latencies=${LATENCY_MS:-0 20}
}

verify_modes() {
  local mode
  for mode in ${VERIFY_MODES:-exact}; do
    case $mode in
      exact | checksum) echo "$mode" ;;
      *)
        echo "VERIFY_MODES: unknown mode $mode (exact, checksum)" >&2
        return 1
        ;;
    esac
  done
}

bench_build() {
  local build=$1
  shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVORLIS_BENCH=ON "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@"
}

bench_prepare() {
  local name=$1 packages=$2
  shift 2
  local tool
  for tool in "$@" curl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
      echo "bench/$name.sh: $tool is missing (Debian packages $packages)" >&2
      exit 1
    fi
  done
  if [[ ! -x $build/src/vorlis || ! -x $build/tools/provision/vorlis-provision-dev ||
    ! -x $build/tools/awsemu/awsemu || ! -x $build/bench/collect_bench ]]; then
    bench_build "$build" vorlis vorlis-provision-dev awsemu awsemu-function-runner collect_bench
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/vorlis-$name-bench-XXXXXX")
  trap bench_cleanup EXIT

  echo "generating $files files, $bytes bytes ..."
  mkdir "$work/original" "$work/seed" "$work/runs"
  "$build/bench/collect_bench" generate "$work/original" "$((files - 1))" "$bytes"
}

object_bytes() {
  awk -F '\t' 'NR == FNR {size[$1] = $2; next} ($0 in size) {total += size[$0]} END {print total + 0}' \
    "$work/sizes.tsv" -
}

results=()
bench_run() {
  local lat=$1 mode=$2 phase=$3 tool=$4 sent
  shift 4
  local run=$work/runs/$lat-$phase-$tool label=$tool
  if [[ $mode != - ]]; then
    run+=-$mode
    label+=" ($mode)"
  fi
  local log=$run.log load
  load=$(cut -d' ' -f1 /proc/loadavg)
  measure "$log" "$@"
  printf '%s\n' "$counts" >"$run.counters.json"
  curl -fsS "$control/counters/critical-path" >"$run.critical-path.json"
  sent=$(sent_bytes "$tool" "$log")
  results+=("$(printf "%5s %-10s %-8s %-${tool_width}s %8.2f %6.2f %7.2f %9d %6d %12d %12d %12d %12d %9d %6s" \
    "$lat" "$phase" "$mode" "$tool" "$secs" "$cpu" "$emu_cpu" "$requests" "$round_trips" "${sent:-0}" \
    "$up_bytes" "$down_bytes" "$bytes_in" "$kib" "$load")")
  echo "${lat}ms $phase $label: ${secs}s, $requests requests, $round_trips round trips in sequence," \
    "${sent:-0} object bytes, $up_bytes bytes up, $down_bytes bytes down, peak ${kib} KiB"
}

results_header() {
  printf "%5s %-10s %-8s %-${tool_width}s %8s %6s %7s %9s %6s %12s %12s %12s %12s %9s %6s\n" lat_ms phase mode \
    tool wall_s cpu_s emu_cpu requests seq_rt object_bytes up_bytes down_bytes emu_in_bytes peak_KiB load1
}

bench_cleanup() {
  emu_stop
  if [[ -n ${BENCH_OUT:-} ]]; then
    mkdir -p "$BENCH_OUT"
    cp -r "$work/runs" "$BENCH_OUT/" 2>/dev/null || true
  fi
  rm -rf "$work"
}

emu_pid=
emu_start() {
  local dir=$work/emu
  rm -rf "$dir"
  mkdir -p "$dir"
  "$build/tools/awsemu/awsemu" --https-port 0 --http-port 0 --edge-port 0 --ca-file "$dir/ca.pem" \
    --info-file "$dir/info.json" >"$dir/env.sh" 2>"$dir/awsemu.log" &
  emu_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $dir/info.json ]] && break
    sleep 0.05
  done
  if [[ ! -s $dir/info.json ]]; then
    echo "awsemu did not start" >&2
    cat "$dir/awsemu.log" >&2
    return 1
  fi
  sleep 0.1
  set -a
  # shellcheck disable=SC1091
  source "$dir/env.sh"
  set +a
  mkdir -p "$work/home"
  export HOME=$work/home AWS_CONFIG_FILE=$work/home/none AWS_SHARED_CREDENTIALS_FILE=$work/home/none
  export AWS_EC2_METADATA_DISABLED=true AWS_DEFAULT_REGION=us-east-1 AWS_REGION=us-east-1
  control=$AWSEMU_HTTP_ENDPOINT/_awsemu
  # CloudFront deploys and invalidates at once, so that runs measure the tools, not propagation.
  emu_post cloudfront/settings '{"deploy_seconds": 0, "invalidation_seconds": 0}'
}

emu_stop() {
  if [[ -n $emu_pid ]]; then
    kill "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
    emu_pid=
  fi
}

emu_post() { curl -fsS -X POST -H 'Content-Type: application/json' -d "$2" "$control/$1" >/dev/null; }

emu_latency() {
  curl -fsS -X DELETE "$control/faults" >/dev/null
  if (($1 > 0)); then
    emu_post faults "{\"operation\": \"*\", \"kind\": \"delay\", \"delay_ms\": $1, \"count\": -1}"
  fi
}

# An empty body with its length: a POST without one leaves the emulator reading until its 60 s timeout.
counters_reset() { curl -fsS -X POST --data "" "$control/counters/reset" >/dev/null; }
counters_json() { curl -fsS "$control/counters"; }
json_total() { json_number "$1" total; }
# A top-level number of a counters answer (its keys are unique in the answer).
json_number() { sed -n "s/.*\"$2\":\\([0-9]*\\).*/\\1/p" <<<"$1"; }
# The count of one operation in a counters answer (0 when absent).
counter() {
  local n
  n=$(sed -n "s/.*\"$2\":\\([0-9]*\\).*/\\1/p" <<<"$1")
  echo "${n:-0}"
}

emu_bytes_in() { awk '/^rchar:/ {print $2}' "/proc/$emu_pid/io"; }
# The emulator's user and system CPU time so far, in clock ticks.
emu_ticks() { awk '{print $14 + $15}' "/proc/$emu_pid/stat"; }

# Provisioning with a one-file site: the stop at the pending certificate, the issue, the completion.
provision_site() {
  local domain=$1 seed=$2 status=0
  VORLIS_DOMAIN=$domain VORLIS_SOURCE_DIR=$seed "$build/tools/provision/vorlis-provision-dev" \
    >"$work/provision.log" 2>&1 || status=$?
  if [[ $status != 2 ]]; then
    echo "provisioning $domain: exit $status" >&2
    cat "$work/provision.log" >&2
    return 1
  fi
  emu_post acm/issue "{\"domain\": \"$domain\"}"
  if ! VORLIS_DOMAIN=$domain VORLIS_SOURCE_DIR=$seed "$build/tools/provision/vorlis-provision-dev" \
    >"$work/provision.log" 2>&1; then
    echo "provisioning $domain failed" >&2
    cat "$work/provision.log" >&2
    return 1
  fi
}

timed() {
  local log=$1
  shift
  if ! /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  local user sys
  read -r secs kib user sys <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
}

measure() {
  local log=$1 before ticks
  shift
  counters_reset
  before=$(emu_bytes_in)
  ticks=$(emu_ticks)
  timed "$log" "$@"
  emu_cpu=$(awk -v t="$(($(emu_ticks) - ticks))" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}')
  counts=$(counters_json)
  requests=$(json_total "$counts")
  round_trips=$(json_number "$counts" critical_path)
  up_bytes=$(json_number "$counts" body_bytes_received)
  down_bytes=$(json_number "$counts" body_bytes_sent)
  bytes_in=$(($(emu_bytes_in) - before))
}
