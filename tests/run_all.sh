#!/usr/bin/env bash
# Runs every test: the C++ suite (built here, run by ctest) and the Python suite
# (pytest, against the libloom installed in the current environment).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/cpp-tests
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLIBLOOM_BUILD_TESTS=ON -DLIBLOOM_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
python -m pytest -q tests/python "$@"
