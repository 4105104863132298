#!/usr/bin/env bash
# Provides a free-threaded CPython (built with --disable-gil) and prints the
# path of its python.
#
#   python=$(tests/free_threaded_python.sh)            # as a command
#   . tests/free_threaded_python.sh && echo "$FREE_THREADED_PYTHON"   # sourced
#
# FREE_THREADED_PYTHON=/path/to/python3.14t uses that interpreter instead
# (it must report Py_GIL_DISABLED); nothing is built then.
#
# Otherwise CPython 3.13.5 is built once from Debian 13's ("trixie") source
# package and installed in $LIBLOOM_CACHE (/var/cache/libloom unless set) as
# cpython-3.13t, in a scratch folder renamed into place, so that an
# interrupted build leaves nothing half made; it is reused while it is there
# and works, and built again when it is missing or broken. The source comes
# through a private apt configuration (its own sources file and package
# lists, under the cache): the machine's apt sources are never touched. The
# build needs the headers of zlib, OpenSSL (pip's https), libffi (ctypes),
# bz2 and lzma; the missing ones are installed through .ci/apt_packages.sh's
# apt_install_safely, which never upgrades a package. With 15 cores the build
# takes about a minute and a quarter (measured 74 s).
#
# Fails, saying why on stderr, when the interpreter cannot be had (no root
# for apt, no Debian mirror); tests/check_free_threaded.sh then skips.

# Prints $1's path if it runs and is free-threaded; fails otherwise.
free_threaded_python_works() {
  [ -x "$1" ] && "$1" -c '
import sys, sysconfig
sys.exit(0 if sysconfig.get_config_var("Py_GIL_DISABLED") else 1)' 2>/dev/null
}

free_threaded_python_build() {
  local cache=${LIBLOOM_CACHE:-/var/cache/libloom}
  local prefix=$cache/cpython-3.13t
  local mirror=${LIBLOOM_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  local version=3.13.5
  local here scratch apt jobs orig built
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if free_threaded_python_works "$prefix/bin/python3.13t"; then
    echo "$prefix/bin/python3.13t"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "free_threaded_python.sh: building CPython $version needs root (apt-get)" >&2
    return 1
  fi
  (
    set -euo pipefail
    # shellcheck source=../.ci/apt_packages.sh
    LIBLOOM_APT_FUNCTIONS_ONLY=1 . "$here/.ci/apt_packages.sh"
    apt_install_safely make gcc xz-utils pkg-config zlib1g-dev libssl-dev libffi-dev \
      libbz2-dev liblzma-dev >&2
    mkdir -p "$cache"
    # The installed tree holds its prefix in scripts and sysconfig, so it is
    # built for $prefix and installed (DESTDIR) into the scratch folder first.
    scratch=$(mktemp -d "$cache/cpython-3.13t.making.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    apt=$scratch/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$scratch/source"
    echo "deb-src $mirror trixie main" >"$apt/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
      # apt's download user (_apt) cannot enter mktemp's private folder.
      -o APT::Sandbox::User=root)
    echo "building CPython $version free-threaded into $prefix (about a minute and a quarter)" >&2
    apt-get "${apt_options[@]}" update -qq >&2
    (cd "$scratch/source" && apt-get "${apt_options[@]}" source --download-only -qq python3.13 >&2)
    orig=$scratch/source/python3.13_$version.orig.tar.xz
    [ -f "$orig" ] || { echo "free_threaded_python.sh: no CPython $version source from $mirror" >&2; exit 1; }
    # Debian's own patches are not applied: the upstream tree is what users build.
    tar -xf "$orig" -C "$scratch/source"
    cd "$scratch/source/Python-$version"
    jobs=$(nproc)
    ./configure -q --disable-gil --prefix="$prefix" >"$scratch/configure.log" 2>&1 ||
      { tail -30 "$scratch/configure.log" >&2; exit 1; }
    make -s -j"$jobs" >"$scratch/make.log" 2>&1 || { tail -30 "$scratch/make.log" >&2; exit 1; }
    make -s install DESTDIR="$scratch/install" >"$scratch/install.log" 2>&1 ||
      { tail -30 "$scratch/install.log" >&2; exit 1; }
    built=$scratch/install$prefix/bin/python3.13t
    # ssl is what pip needs; a build without its headers makes a python without it.
    free_threaded_python_works "$built" && "$built" -c 'import ssl, zlib, ctypes, bz2, lzma' >&2 ||
      { echo "free_threaded_python.sh: the built CPython $version does not work" >&2; exit 1; }
    rm -rf "$prefix"
    mv "$scratch/install$prefix" "$prefix"
  ) || return 1
  echo "$prefix/bin/python3.13t"
}

if [ -n "${FREE_THREADED_PYTHON:-}" ]; then
  if ! free_threaded_python_works "$FREE_THREADED_PYTHON"; then
    echo "free_threaded_python.sh: $FREE_THREADED_PYTHON is not a free-threaded CPython" >&2
    FREE_THREADED_PYTHON=
    return 1 2>/dev/null || exit 1
  fi
elif ! FREE_THREADED_PYTHON=$(free_threaded_python_build); then
  FREE_THREADED_PYTHON=
  return 1 2>/dev/null || exit 1
fi
export FREE_THREADED_PYTHON
# Run as a command: print the path; sourced: the variable is set.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then echo "$FREE_THREADED_PYTHON"; fi
