#!/usr/bin/env bash
# Runs the Python tests against the built wheel on every CPython that pyenv
# has here, each in a fresh virtual environment, and checks that 3.10 refuses
# both the wheel (its cp311-abi3 tag) and the sdist (Requires-Python).
#
#   tests/check_interpreters.sh          # after tests/check_wheel.sh filled dist/
#
# One wheel serves every CPython from 3.11 on, so each run is the same suite
# against the same file. The interpreter that CI's main suite already ran on
# (the `python` on PATH, with the whole suite in tests/run_all.sh) is not run
# again. Left out on the others, to keep CI short: the typing checks (mypy
# and stubtest, which check the stubs, not the interpreter) and the examples
# (Dask and tqdm to install; the examples are plain Python over the same
# module), and the README's examples (their dataframes need pandas 3, which
# an older CPython may lack; they run with the main suite). pyarrow, polars and
# pandas are installed for the Arrow tests. A CPython from 3.11 to 3.13 that pyenv lacks is skipped with a
# message, as is everything when pyenv is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wheel=$(echo dist/libloom-*.whl)
sdist=$(echo dist/libloom-*.tar.gz)
if [ ! -f "$wheel" ] || [ ! -f "$sdist" ]; then
  echo "check_interpreters.sh: no wheel or sdist in dist/; run tests/check_wheel.sh first" >&2
  exit 1
fi
if ! command -v pyenv >/dev/null; then
  echo "check_interpreters.sh: skipped: pyenv is not installed, so no other CPython is here"
  exit 0
fi
versions=$(pyenv root)/versions
main=$(python -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# The newest installed patch release of CPython 3.<minor>, or nothing.
interpreter() {
  local found
  found=$(find "$versions" -maxdepth 1 -regex ".*/3\.$1\.[0-9]+" -printf '%f\n' | sort -V | tail -1)
  [ -n "$found" ] && echo "$versions/$found/bin/python"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 3.10 must refuse the package, whichever file pip is given.
if old=$(interpreter 10); then
  "$old" -m venv "$scratch/py3.10"
  for file in "$wheel" "$sdist"; do
    if "$scratch/py3.10/bin/python" -m pip install -q --no-deps "$file" >"$scratch/3.10.log" 2>&1; then
      echo "error: CPython 3.10 installed $file" >&2
      exit 1
    fi
    if ! grep -qE "is not a supported wheel on this platform|requires a different Python" \
        "$scratch/3.10.log"; then
      echo "error: CPython 3.10 refused $file for another reason:" >&2
      cat "$scratch/3.10.log" >&2
      exit 1
    fi
  done
  echo "CPython 3.10 refuses the wheel and the sdist"
else
  echo "skipped: CPython 3.10 is not installed (pyenv), so its refusal is not checked"
fi

# 3.11 to 3.13 always, and any newer CPython pyenv has.
minors="11 12 13"
for dir in "$versions"/3.*; do
  minor=$(basename "$dir" | sed -nE 's/^3\.([0-9]+)\.[0-9]+$/\1/p')
  if [ -n "$minor" ] && [ "$minor" -gt 13 ]; then minors="$minors $minor"; fi
done
for minor in $(tr ' ' '\n' <<<"$minors" | sort -nu); do
  if [ "3.$minor" = "$main" ]; then
    echo "CPython 3.$minor: the main suite (tests/run_all.sh) runs there"
    continue
  fi
  if ! python=$(interpreter "$minor"); then
    echo "skipped: CPython 3.$minor is not installed (pyenv)"
    continue
  fi
  env=$scratch/py3.$minor
  "$python" -m venv "$env"
  "$env/bin/python" -m pip install -q --disable-pip-version-check "$wheel" pytest hypothesis numpy pyarrow polars pandas
  echo "CPython $("$env/bin/python" -c 'import platform; print(platform.python_version())'):"
  # From the scratch folder, so that only the installed wheel can be imported.
  (cd "$scratch" && "$env/bin/python" -m pytest -q -p no:cacheprovider \
    --rootdir "$root" -c "$root/pyproject.toml" "$root/tests/python" \
    --ignore "$root/tests/python/test_typing.py" --ignore "$root/tests/python/test_examples.py" \
    --ignore "$root/tests/python/test_readme.py")
done
