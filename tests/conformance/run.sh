#!/usr/bin/env bash
# Installs the official AWS SDK for JavaScript exactly as package-lock.json pins it and regenerates
# the two tables the conformance_test target checks vorlis's AWS layer against:
#   expected.jsonl          the signed request the SDK builds for every case of cases/*.json;
#   expected-answers.jsonl  what the SDK decodes from every answer of answers/*.json and its variants.
#
#   tests/conformance/run.sh            regenerate both
#   tests/conformance/run.sh --check    also fail when a regenerated file differs from the committed one
#
# answers/*.json are recorded once from the emulator by capture-answers.js (not run here).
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
node --no-warnings answers.js >expected-answers.jsonl.new
mv expected-answers.jsonl.new expected-answers.jsonl
echo "run.sh: $(wc -l <expected-answers.jsonl) expected answers in tests/conformance/expected-answers.jsonl"

if [[ "${1:-}" == "--check" ]] && command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1; then
  if ! git diff --quiet -- expected.jsonl expected-answers.jsonl; then
    echo "run.sh: the SDK's requests or answers differ from the committed expected files:" >&2
    git diff --stat -- expected.jsonl expected-answers.jsonl >&2
    exit 1
  fi
fi
