#!/usr/bin/env bash
# Builds what a user installs and checks it, with one compile:
#   1. the source distribution, into dist/;
#   2. the wheel from that sdist (so the sdist is known to build), into dist/:
#      tagged cp310-abi3 (one wheel for every CPython from 3.10 on), carrying
#      the module, its type stubs and the license;
#   3. abi3audit: no symbol outside the 3.10 stable ABI;
#   4. the wheel installed into a fresh virtual environment runs the demo.
# Needs abi3audit and build (pip install abi3audit build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rm -f dist/libloom-*.tar.gz dist/libloom-*.whl
python -m build --sdist -q -o dist . >/dev/null
sdist=$(echo dist/libloom-*.tar.gz)
python -m pip wheel --no-deps -q -Ccmake.define.LIBLOOM_WERROR=ON -w dist "$sdist"
wheel=$(echo dist/libloom-*.whl)
echo "built $sdist and, from it, $wheel"

case "$wheel" in
  *-cp310-abi3-*.whl) ;;
  *) echo "error: not a cp310-abi3 wheel: $wheel" >&2; exit 1 ;;
esac
contents=$(python -m zipfile -l "$wheel")
for member in libloom.abi3.so libloom-stubs/__init__.pyi licenses/LICENSE; do
  if ! grep -q "$member" <<<"$contents"; then
    echo "error: $wheel lacks $member" >&2
    exit 1
  fi
done

abi3audit --strict --summary "$wheel"

fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
python -m venv "$fresh/venv"
"$fresh/venv/bin/python" -m pip install -q "$wheel"
(cd "$fresh" && "$fresh/venv/bin/python" "$root/examples/demo.py" >/dev/null)
echo "$wheel installs into a fresh environment and runs the demo"
