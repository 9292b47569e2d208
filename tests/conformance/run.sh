#!/usr/bin/env bash
# Installs the official AWS SDK for JavaScript exactly as package-lock.json pins it and regenerates
# expected.jsonl: the signed request the SDK builds for every case of cases/*.json. The
# conformance_test target then replays the same cases through vorlis's AWS layer and compares.
#
#   tests/conformance/run.sh            regenerate expected.jsonl
#   tests/conformance/run.sh --check    also fail when the regenerated file differs from the committed one
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "run.sh: node and npm are needed (Debian packages nodejs and npm)" >&2
  exit 1
fi

npm ci --no-audit --no-fund --loglevel=error >/dev/null
node --no-warnings generate.js >expected.jsonl.new
mv expected.jsonl.new expected.jsonl
echo "run.sh: $(wc -l <expected.jsonl) expected requests in tests/conformance/expected.jsonl"

if [[ "${1:-}" == "--check" ]] && command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1; then
  if ! git diff --quiet -- expected.jsonl; then
    echo "run.sh: the SDK's requests differ from the committed expected.jsonl:" >&2
    git diff --stat -- expected.jsonl >&2
    exit 1
  fi
fi
