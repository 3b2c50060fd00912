#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt="${1:-clang-format}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check"
  exit 0
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 "$fmt" --dry-run -Werror
echo "formatting ok"
