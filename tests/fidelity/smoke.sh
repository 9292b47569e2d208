#!/usr/bin/env bash
# Smoke test of the emulator's S3 with clients no one here wrote: `aws s3 sync` (awscli) and
# `rclone sync`, each uploading a small tree, changing it, syncing with deletions and reading it
# back. Starts its own emulator (AWSEMU_BIN) and stops it at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${AWSEMU_BIN:-$root/build/dev/tools/awsemu/awsemu}
# Debian's awscli, ahead of any other `aws` on PATH.
aws=/usr/bin/aws
[[ -x $aws ]] || aws=$(command -v aws)
command -v rclone >/dev/null || { echo "smoke: rclone is not installed" >&2; exit 1; }

work=$(mktemp -d)
emu_pid=""
cleanup() {
  if [[ -n $emu_pid ]]; then kill "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin" --https-port 0 --http-port 0 --edge-port 0 --info-file "$work/info.json" --ca-file "$work/ca.pem" \
  >"$work/emu.out" 2>"$work/emu.err" &
emu_pid=$!
for _ in $(seq 1 200); do [[ -s $work/info.json ]] && break; sleep 0.05; done
[[ -s $work/info.json ]] || { echo "smoke: awsemu did not start" >&2; cat "$work/emu.err" >&2; exit 1; }
field() { node -e "console.log(require(process.argv[1])$1)" "$work/info.json"; }
endpoint=$(field .https_endpoint)
ca=$(field .ca_file)

passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1)); echo "ok - $name"
  else
    failed=$((failed + 1)); echo "not ok - $name"; sed 's/^/#   /' "$work/check.log"
  fi
}

# A small site: nested directories, a name with spaces and a plus sign, an empty file, a binary file.
site="$work/site"
mkdir -p "$site/assets/css" "$site/docs"
printf '<h1>home</h1>\n' >"$site/index.html"
printf 'body{color:red}\n' >"$site/assets/css/site.css"
printf 'notes\n' >"$site/docs/2024 plan+ideas.txt"
: >"$site/empty.txt"
head -c 70000 /dev/urandom >"$site/assets/blob.bin"

change_site() {
  printf '<h1>home, changed</h1>\n' >"$site/index.html"
  rm "$site/docs/2024 plan+ideas.txt"
  printf 'new\n' >"$site/docs/new.txt"
}

# --- awscli ---
export AWS_ACCESS_KEY_ID=$(field .admin.access_key_id)
export AWS_SECRET_ACCESS_KEY=$(field .admin.secret_access_key)
export AWS_DEFAULT_REGION=us-east-1 AWS_REGION=us-east-1 AWS_CA_BUNDLE=$ca
export AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_PAGER=""
awss3() { "$aws" --endpoint-url "$endpoint" s3 "$@"; }
check "awscli: make bucket" awss3 mb s3://smoke-awscli
check "awscli: sync up" awss3 sync "$site" s3://smoke-awscli/
check "awscli: listing has every file" bash -c "[[ \$('$aws' --endpoint-url '$endpoint' s3 ls --recursive s3://smoke-awscli/ | wc -l) -eq 5 ]]"
cp -r "$site" "$work/site-before"
change_site
check "awscli: sync with deletions" awss3 sync --delete "$site" s3://smoke-awscli/
check "awscli: sync down" awss3 sync s3://smoke-awscli/ "$work/awscli-down"
check "awscli: round trip is identical" diff -r "$site" "$work/awscli-down"
check "awscli: second sync uploads nothing" bash -c "[[ -z \$('$aws' --endpoint-url '$endpoint' s3 sync '$site' s3://smoke-awscli/) ]]"

# --- rclone ---
rm -rf "$site" && cp -r "$work/site-before" "$site"
# Provider "Other": with "AWS" rclone insists on virtual-hosted addressing.
export RCLONE_CONFIG_EMU_TYPE=s3 RCLONE_CONFIG_EMU_PROVIDER=Other RCLONE_CONFIG_EMU_ENDPOINT=$endpoint
export RCLONE_CONFIG_EMU_ACCESS_KEY_ID=$AWS_ACCESS_KEY_ID RCLONE_CONFIG_EMU_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY
export RCLONE_CONFIG_EMU_REGION=us-east-1 RCLONE_CONFIG_EMU_FORCE_PATH_STYLE=true
# rclone takes the CA through --ca-cert; its AWS SDK refuses AWS_CA_BUNDLE.
rc() { env -u AWS_CA_BUNDLE rclone --config /dev/null --ca-cert "$ca" --retries 1 --low-level-retries 1 "$@"; }
check "rclone: make bucket" rc mkdir emu:smoke-rclone
check "rclone: sync up" rc sync "$site" emu:smoke-rclone
check "rclone: check after upload" rc check "$site" emu:smoke-rclone
change_site
check "rclone: sync with deletions" rc sync "$site" emu:smoke-rclone
check "rclone: check after change" rc check "$site" emu:smoke-rclone
check "rclone: sync down" rc sync emu:smoke-rclone "$work/rclone-down"
check "rclone: round trip is identical" diff -r "$site" "$work/rclone-down"

echo "smoke: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
