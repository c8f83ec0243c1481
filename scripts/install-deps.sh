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

# Another install may be running (a second build, the system's own upgrades): wait
# for it rather than fail. apt-get waits for dpkg's lock itself when told how long
# (DPkg::Lock::Timeout), but tries the package lists' and the download folder's
# locks only once: a run that fails on a lock is run again, until the deadline.
lock_wait=1200
deadline=$((SECONDS + lock_wait))
apt_get() {
  local errors status
  errors=$(mktemp)
  while :; do
    status=0
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$errors" || status=$?
    if ((status != 0)) && grep -q "Could not get lock" "$errors" && ((SECONDS < deadline)); then
      echo "install-deps.sh: waiting for another package manager: $(head -1 "$errors")"
      sleep 10
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$status"
  done
}

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
