#!/usr/bin/env bash
# Runs the Python tests against the built wheel on the CPythons that Debian's
# unstable suite ("sid") has and pyenv lacks here: python3.14 and python3.15.
#
#   tests/check_debian_interpreters.sh   # as root, after tests/check_wheel.sh filled dist/
#
# They live in a Debian root made with debootstrap (a Debian 12 package) and
# cached outside the checkout, in $LIBLOOM_CACHE (/var/cache/libloom unless
# set) as sid-root: made once, in about a minute, reused while it is there,
# made again when it is missing or lacks an interpreter. It is made in a
# scratch folder and renamed into place, so that an interrupted run leaves
# no half-made root behind. Each run makes fresh virtual environments inside
# the root (pip fetches the test dependencies there, through the machine's pip
# settings) and runs the checkout's suite (mounted into the root) with the same leaves as
# tests/check_interpreters.sh: the typing checks, the examples and the
# README's examples run with the main suite only.
#
# Skipped, saying so, when not run as root (chroot and mounts need it), when
# debootstrap is missing, or when the root cannot be made (no Debian mirror).
# The machine's own apt sources are never touched: debootstrap fetches sid
# for the root alone. Set LIBLOOM_DEBIAN_MIRROR for another mirror.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wheel=$(echo dist/libloom-*.whl)
if [ ! -f "$wheel" ]; then
  echo "check_debian_interpreters.sh: no wheel in dist/; run tests/check_wheel.sh first" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "check_debian_interpreters.sh: skipped: CPython 3.14 and 3.15 (a Debian sid root) need root"
  exit 0
fi
if ! command -v debootstrap >/dev/null; then
  echo "check_debian_interpreters.sh: skipped: debootstrap is not installed"
  exit 0
fi

cache=${LIBLOOM_CACHE:-/var/cache/libloom}
sid=$cache/sid-root
mirror=${LIBLOOM_DEBIAN_MIRROR:-http://deb.debian.org/debian}
interpreters=(python3.14 python3.15)
# binutils: nm, which the export test runs on the module.
packages=python3.14,python3.14-venv,python3.15,python3.15-venv,binutils,ca-certificates

has_interpreters() {
  local python
  for python in "${interpreters[@]}"; do [ -x "$1/usr/bin/$python" ] || return 1; done
}

mkdir -p "$cache"
if ! has_interpreters "$sid"; then
  scratch_root=$(mktemp -d "$cache/sid-root.making.XXXXXX")
  echo "making the Debian sid root in $sid (debootstrap, about a minute)"
  if ! debootstrap --variant=minbase --include="$packages" sid "$scratch_root" "$mirror" \
      >"$scratch_root.log" 2>&1 || ! has_interpreters "$scratch_root"; then
    tail -20 "$scratch_root.log" >&2
    rm -rf "$scratch_root" "$scratch_root.log"
    echo "check_debian_interpreters.sh: skipped: debootstrap could not make a sid root from $mirror"
    exit 0
  fi
  rm -f "$scratch_root.log"
  rm -rf "$sid"
  mv "$scratch_root" "$sid"
fi

# Inside the root: /proc, /dev (with /dev/shm), the checkout (the tests read
# its sources, data and examples) and a scratch folder of this run holding
# the wheel and the environments; all unmounted and removed on any exit.
work=$(mktemp -d "$sid/tmp/libloom.XXXXXX")
inside=${work#"$sid"}
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[$i]}" || true; done
  # Never remove through a mount that is still there: the checkout is one.
  if grep -qF " $sid/" /proc/self/mounts; then
    echo "check_debian_interpreters.sh: mounts under $sid remain; $work is left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
bind() {  # bind SOURCE TARGET-INSIDE-THE-ROOT
  mkdir -p "$sid$2"
  mount --rbind "$1" "$sid$2"
  mount --make-rslave "$sid$2"
  mounted+=("$sid$2")
}
bind /proc /proc
bind /dev /dev
bind "$root" "$inside/checkout"
cp /etc/resolv.conf "$sid/etc/resolv.conf"
# pip's settings and certificate bundle (PIP_CERT) are the machine's.
for conf in /etc/pip.conf "${PIP_CERT:-}"; do
  if [ -n "$conf" ] && [ -f "$conf" ]; then mkdir -p "$sid$(dirname "$conf")"; cp "$conf" "$sid$conf"; fi
done
cp "$wheel" "$work/"
inner_wheel=$inside/$(basename "$wheel")
checkout=$inside/checkout

for python in "${interpreters[@]}"; do
  env=$inside/venv-$python
  chroot "$sid" "$python" -m venv "$env"
  chroot "$sid" "$env/bin/python" -m pip install -q --disable-pip-version-check \
    "$inner_wheel" pytest hypothesis numpy pyarrow polars pandas
  echo "CPython $(chroot "$sid" "$env/bin/python" -c 'import platform; print(platform.python_version())') (Debian sid):"
  # From the scratch folder, so that only the installed wheel can be imported.
  chroot "$sid" /bin/sh -c "cd '$inside' && HOME='$inside' '$env/bin/python' -m pytest -q \
    -p no:cacheprovider --rootdir '$checkout' -c '$checkout/pyproject.toml' \
    '$checkout/tests/python' --ignore '$checkout/tests/python/test_typing.py' \
    --ignore '$checkout/tests/python/test_examples.py' \
    --ignore '$checkout/tests/python/test_readme.py'"
done
