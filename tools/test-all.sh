#!/bin/sh
# Sets up a fresh Debian machine and builds and tests vesk in all four
# configurations (libvesk-64, libvesk-32, vesk-64, vesk-32), plus the
# x86-64 Linux build under AddressSanitizer and UndefinedBehaviorSanitizer
# and the threads test under ThreadSanitizer, and runs each libFuzzer
# harness on its seeds and 500 inputs of its own. Every configuration runs
# the corpus PCM test at each vector width the processor has.
# The configurations build and test side by side, each into its own log;
# the script prints each one's outcome and fails when any of them fails.
set -eu
cd "$(dirname "$0")/.."
sh tools/setup-debian.sh
# Golden tests refuse to rewrite their files under CI.
export CI="${CI:-1}"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vesk}"
# No Mono or Gecko installers: the tests are plain console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
cores=$(nproc)
jobs=$(( cores > 3 ? cores / 2 : 2 ))
logs=build/logs
mkdir -p "$logs"
started=$(date +%s)

# Runs one step (a name, then its command); its log ends with its outcome.
run_step() {
  name=$1
  shift
  begin=$(date +%s)
  if "$@"; then
    echo "=== $name passed in $(( $(date +%s) - begin )) s"
  else
    echo "=== $name FAILED after $(( $(date +%s) - begin )) s"
  fi
}

# configure, build and test one preset.
build_and_test() {
  cmake --preset "$1" \
    && cmake --build --preset "$1" -j "$jobs" \
    && ctest --preset "$1" -j "$jobs"
}

# The Windows tests run many wine processes at once. Create and boot the
# prefix once beforehand, wait until that wine server has exited, then keep
# one persistent server running, so that no test races to create the prefix
# or to start its server.
wine_ready() {
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
  wineserver --persistent
  # A first program confirms the server answers.
  wine cmd /c exit 0 >/dev/null 2>&1
}

pids=""
for preset in libvesk-64 libvesk-32 sanitize thread; do
  run_step "$preset" build_and_test "$preset" > "$logs/$preset.log" 2>&1 &
  pids="$pids $!"
done
# 500 inputs of its own per harness keep the step within its 10 minutes on
# a 4-core machine busy with every build; developers run the default 1000.
run_step fuzz sh tools/fuzz.sh -r 500 > "$logs/fuzz.log" 2>&1 &
pids="$pids $!"
wine_ready
for preset in vesk-64 vesk-32; do
  run_step "$preset" build_and_test "$preset" > "$logs/$preset.log" 2>&1 &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid" || true; done
wineserver --kill || true

failed=""
for step in libvesk-64 libvesk-32 vesk-64 vesk-32 sanitize thread fuzz; do
  outcome=$(tail -n 1 "$logs/$step.log")
  case $outcome in
    *passed*) grep -E 'tests passed|Test +#[0-9]+: formats_corpus_pcm_|Total Test time|^fuzz_' "$logs/$step.log" | sed "s/^/$step: /" ;;
    *) cat "$logs/$step.log"; failed="$failed $step" ;;
  esac
  echo "$outcome"
done
echo "=== all done in $(( $(date +%s) - started )) s"
if [ -n "$failed" ]; then
  echo "failed configurations:$failed"
  exit 1
fi
echo "all configurations passed"
