#!/usr/bin/env bash
# Short fuzzing run for CI: builds the libFuzzer targets in one clang tree whose libraries carry
# the fuzzer's coverage instrumentation and ASan/UBSan (preset "fuzz"), then runs each target
# for a fixed time on its corpus. New inputs go to a scratch folder, never into the versioned
# corpus; a crashing input is kept under build/fuzz/artifacts. Skips (exit 0) without clang or
# libFuzzer. Usage: scripts/fuzz-smoke.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-${FUZZ_SECONDS:-20}}"
targets=(hvlib_typed_xml_fuzz hvlib_http_head_fuzz reply_assembler_fuzz tree_records_fuzz
  event_records_fuzz note_markup_fuzz server_replies_fuzz chart_path_fuzz overlays_fuzz
  local_files_fuzz)

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz-smoke: skipped, clang not found"
  exit 0
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
  >"$scratch/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$scratch/probe.cpp" -o "$scratch/probe" \
  >/dev/null 2>&1; then
  echo "fuzz-smoke: skipped, clang cannot link libFuzzer (libclang-rt-dev missing?)"
  exit 0
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${launcher[@]}" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
cmake --build build/fuzz -j2 --target "${targets[@]}"

artifacts="build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0
for t in "${targets[@]}"; do
  extra=()
  dict="fuzz/${t%_fuzz}.dict"
  case "$t" in
    event_records_fuzz | note_markup_fuzz) dict=fuzz/events.dict ;;
  esac
  [[ -f "$dict" ]] && extra+=("-dict=$dict")
  mkdir -p "$scratch/$t"
  echo "fuzz-smoke: $t for ${secs}s"
  if ! "build/fuzz/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "${extra[@]}" \
    "$scratch/$t" "fuzz/corpus/${t%_fuzz}" >"$scratch/$t.log" 2>&1; then
    tail -n 60 "$scratch/$t.log"
    echo "fuzz-smoke: $t FAILED (input kept in $artifacts)"
    status=1
  else
    # What the run reached: executions, new inputs, and the coverage of its last status line.
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$scratch/$t.log" || true
    grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/$t.log" | tail -n 1 || true
  fi
done
exit $status
