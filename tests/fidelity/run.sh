#!/usr/bin/env bash
# The emulator's fidelity suite: AWS's JavaScript SDK (installed from the lockfile) against every S3,
# STS, CloudFront, ACM, IAM and CloudWatch operation the product uses, then the awscli and rclone
# smoke test. Each test file starts and stops its own emulator (lib/emulator.js); AWSEMU_BIN names
# the binary (default build/dev/tools/awsemu/awsemu).
# Needs node and npm, awscli and rclone (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export AWSEMU_BIN=${AWSEMU_BIN:-$root/build/dev/tools/awsemu/awsemu}
if [[ ! -x $AWSEMU_BIN ]]; then
  echo "fidelity: no awsemu binary at $AWSEMU_BIN; build it (cmake --preset dev && cmake --build --preset dev --target awsemu) or set AWSEMU_BIN" >&2
  exit 1
fi

cd "$here"
npm ci --no-audit --no-fund --loglevel=error
status=0
node --test test/*.test.js ./*.test.mjs || status=1
bash "$here/smoke.sh" || status=1
exit $status
