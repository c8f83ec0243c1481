#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present, so it is safe to run again.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libgmock-dev libboost-dev libeigen3-dev)
case "${1:-}" in
  --with-tools)
    # Benchmarks, instruction counts and fuzzing: not needed by the test suite.
    packages+=(libbenchmark-dev clang libclang-rt-14-dev valgrind) ;;
  --windows)
    # The cross build for Windows and wine to run it; GoogleTest from its source.
    packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
