#!/usr/bin/env bash
# Installs the Debian packages the tests need, never upgrading one that is
# installed. Sourced by .ci/run; sets LIBLOOM_FUZZ_SKIP to a reason when the
# libFuzzer leg cannot run here.
#
# apt-get's --no-upgrade keeps a named package at its version, but not a
# dependency: libclang-rt-14-dev needs libc6-i386, and the newest libc6-i386
# needs the newest libc6, so installing it would upgrade libc6 and its
# siblings. So each set is first simulated, the 32-bit runtimes are pinned to
# the versions of their installed 64-bit twins (built from the same source),
# and a set whose simulation still upgrades anything is not installed.
#
#   required:  g++ libgtest-dev (the C++ tests; GCC's own ASan, UBSan and
#              TSan runtimes serve the sanitized legs)
#   fuzz leg:  clang-14 libclang-rt-14-dev (libFuzzer)
#   sid leg:   debootstrap (a Debian sid root with CPython 3.14 and 3.15)
#   free-threaded leg: make xz-utils pkg-config and the headers of zlib, OpenSSL,
#              libffi, bz2 and lzma (CPython 3.13.5 built --disable-gil)

# Prints "NAME=VERSION" pins: each 32-bit runtime at its 64-bit twin's
# installed version, when the twin is installed and the runtime is not.
apt_twin_pins() {
  local pair runtime twin version
  for pair in libc6-i386:libc6 lib32gcc-s1:libgcc-s1 lib32stdc++6:libstdc++6; do
    runtime=${pair%%:*} twin=${pair#*:}
    dpkg -s "$runtime" >/dev/null 2>&1 && continue
    version=$(dpkg-query -W -f='${Version}' "$twin" 2>/dev/null) || continue
    echo "$runtime=$version"
  done
}

# Simulates installing "$@"; prints the installed packages it would upgrade,
# or fails when apt-get cannot plan it (an unknown package or version).
apt_upgrades() {
  local plan
  plan=$(apt-get install -s -y --no-upgrade "$@" 2>&1) || { echo "$plan" >&2; return 1; }
  # "Inst NAME [OLD] (NEW ...)": the bracket marks an installed version.
  sed -nE 's/^Inst ([^ ]+) \[[^]]+\].*/\1/p' <<<"$plan"
}

# Installs the missing ones of "$@" if that upgrades nothing; fails, saying
# why, otherwise.
apt_install_safely() {
  local missing=() pkg upgrades pins
  for pkg in "$@"; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo ".ci/run: ${missing[*]} missing; installing them needs root (apt-get)" >&2
    return 1
  fi
  mapfile -t pins < <(apt_twin_pins)
  # Fresh package lists only when the present ones cannot plan the set:
  # an update changes no installed package, and every plan is checked.
  if ! upgrades=$(apt_upgrades "${missing[@]}" "${pins[@]}" 2>/dev/null); then
    apt-get update -qq
    upgrades=$(apt_upgrades "${missing[@]}" "${pins[@]}") || return 1
  fi
  if [ -n "$upgrades" ]; then
    echo ".ci/run: installing ${missing[*]} would upgrade installed packages:" $upgrades >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-upgrade "${missing[@]}" "${pins[@]}" >/dev/null
}

# Sourced with LIBLOOM_APT_FUNCTIONS_ONLY set (tests/free_threaded_python.sh):
# the functions above, nothing installed.
if [ -n "${LIBLOOM_APT_FUNCTIONS_ONLY:-}" ]; then return 0; fi

apt_before=$(dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort)
apt_install_safely g++ libgtest-dev || exit 1
LIBLOOM_FUZZ_SKIP=
if ! apt_install_safely clang-14 libclang-rt-14-dev; then
  LIBLOOM_FUZZ_SKIP="clang-14 and libclang-rt-14-dev (libFuzzer) cannot be installed without upgrading installed packages"
fi
export LIBLOOM_FUZZ_SKIP
# Without it tests/check_debian_interpreters.sh skips, saying so.
apt_install_safely debootstrap ||
  echo ".ci/run: debootstrap cannot be installed; CPython 3.14 and 3.15 will be skipped" >&2
# The headers a usable free-threaded CPython build needs (tests/free_threaded_python.sh).
apt_install_safely make xz-utils pkg-config zlib1g-dev libssl-dev libffi-dev libbz2-dev liblzma-dev ||
  echo ".ci/run: the headers to build CPython cannot be installed; its free-threaded build may fail" >&2
# The promise itself, checked: every package installed before is at its version.
apt_changed=$(join <(echo "$apt_before") \
  <(dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort) | awk '$2 != $3')
if [ -n "$apt_changed" ]; then
  echo ".ci/run: installed packages changed version (name, before, after):" >&2
  echo "$apt_changed" >&2
  exit 1
fi
