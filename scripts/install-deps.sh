#!/usr/bin/env bash
# Installs the Debian packages that building and testing everything needs, where
# they are missing (the compiler, CMake and GoogleTest come with the machine
# image; apt-get needs root). Prints what it installs; fails loudly if it cannot.
# usage: install-deps.sh [PACKAGE...]
set -euo pipefail
packages=(g++ cmake libgtest-dev groff libeigen3-dev
          gemmi-dev tao-pegtl-dev libstb-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-scipy python3-matplotlib)
# Named packages instead, for a test that needs more (the Slurm cluster test).
[ $# -gt 0 ] && packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: not root; install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
