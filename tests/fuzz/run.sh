#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over a temporary copy of its
# committed seeds (so the committed corpus never grows by accident): the
# libFuzzer targets (tests/fuzz/*_fuzz.cc, built here with clang, ASan and
# UBSan) and the atheris harnesses (tests/fuzz/*_fuzz.py, against the libloom
# that `python` imports). Any finding fails the run; the crashing input is
# left in the artifacts directory printed at the end.
#
#   tests/fuzz/run.sh                      # every target, 60 s each
#   FUZZ_SECONDS=20 tests/fuzz/run.sh engine_fuzz python_api_fuzz
#
# Environment: FUZZ_SECONDS (per target, default 60), BUILD_DIR (default
# build/fuzz), CXX (default clang++-14), FUZZ_JOBS (build parallelism, 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
build=${BUILD_DIR:-build/fuzz}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in tests/fuzz/*_fuzz.cc tests/fuzz/*_fuzz.py; do targets+=("$(basename "${src%.*}")"); done
fi

for target in "${targets[@]}"; do
  if [ -f "tests/fuzz/$target.cc" ]; then
    # No -Werror here: warnings are held to g++ (the other builds); clang's
    # extra ones are shown, not fatal.
    CXX=${CXX:-clang++-14} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLIBLOOM_BUILD_FUZZERS=ON -DLIBLOOM_SANITIZE=ON -DLIBLOOM_WERROR=OFF >/dev/null
    cmake --build "$build" -j "${FUZZ_JOBS:-2}"
    break
  fi
done
for target in "${targets[@]}"; do
  if [ -f "tests/fuzz/$target.py" ]; then
    python -c 'import atheris' 2>/dev/null || python -m pip install -q atheris
    break
  fi
done

work=$(mktemp -d)
artifacts=$work/artifacts
mkdir -p "$artifacts"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  mkdir -p "$corpus"
  seeds=$target
  [ "$target" = loads_fuzz ] && seeds=loader_fuzz  # the same saved files
  cp tests/fuzz/corpus/"$seeds"/* "$corpus"/ 2>/dev/null || true
  if [ -f "tests/fuzz/$target.py" ]; then
    run=(python "tests/fuzz/$target.py")
  else
    run=("$build/$target")
  fi
  case $target in
    segmenter_fuzz | engine_fuzz) run+=(-dict=tests/fuzz/unicode.dict) ;;
    loader_fuzz | loads_fuzz) run+=(-dict=tests/fuzz/loader.dict) ;;
  esac
  echo "== $target: ${seconds}s"
  if ! "${run[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    status=1
    tail -n 60 "$work/$target.log"
    echo "== $target FAILED; artifacts in $artifacts"
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$work/$target.log" || true
done
if [ "$status" -eq 0 ]; then rm -rf "$work"; fi
exit "$status"
