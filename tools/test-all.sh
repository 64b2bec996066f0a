#!/bin/sh
# Sets up a fresh Debian machine and builds and tests vesk in all four
# configurations (libvesk-64, libvesk-32, vesk-64, vesk-32), plus the
# x86-64 Linux build under AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails when any configuration fails.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup-debian.sh
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vesk}"
jobs=$(nproc)
failed=""
for preset in libvesk-64 libvesk-32 vesk-64 vesk-32 sanitize thread; do
  echo "=== $preset"
  if cmake --preset "$preset" >/dev/null \
     && cmake --build --preset "$preset" -j "$jobs" \
     && ctest --preset "$preset" -j "$jobs"; then
    echo "=== $preset passed"
  else
    echo "=== $preset FAILED"
    failed="$failed $preset"
  fi
done
if [ -n "$failed" ]; then
  echo "failed configurations:$failed"
  exit 1
fi
echo "all configurations passed"
