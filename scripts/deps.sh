#!/usr/bin/env bash
# Installs the Debian packages that building, testing or benchmarking Kestrane needs.
# Only packages that are missing are installed; the package index is refreshed once, and
# only when something has to be installed.  Usage: scripts/deps.sh [build|test|bench|fuzz|format]...
set -euo pipefail

build_pkgs=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev libfcl-dev libeigen3-dev libcrypt-dev)
# tmux: the operator console's test in a real terminal.
test_pkgs=(tmux)
bench_pkgs=(lua5.4)
fuzz_pkgs=(clang libclang-rt-14-dev)
format_pkgs=(clang-format)

wanted=("${build_pkgs[@]}")
for group in "$@"; do
  case "$group" in
    build) ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    fuzz) wanted+=("${fuzz_pkgs[@]}") ;;
    format) wanted+=("${format_pkgs[@]}") ;;
    *) echo "deps.sh: unknown group '$group' (build, test, bench, fuzz or format)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "deps.sh: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
