#!/bin/sh
# Builds the libFuzzer harnesses (preset fuzz: clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30),
# JOBS harnesses at a time (default 5: all at once), in the background of
# one another:
#
#     sh tools/fuzz.sh [SECONDS] [JOBS]
#
# Each harness's corpus (build/fuzz/run/<harness>/corpus, kept between runs)
# is seeded from the real modules and the hostile files of its format, by
# extension or by content (the folders ../shared/corpus and
# ../shared/hostile beside the repository, or the environment variables
# VESK_CORPUS_DIR and VESK_HOSTILE_DIR), and from the regression files under
# tests/fuzz/regressions/<harness>/; the container harness, for which no
# real files exist, finds its way from nothing within seconds. Fails when
# any harness reports a crash, a leak, a sanitizer report, an input slower
# than the time limit or a memory limit overrun; the input that did it is
# left in build/fuzz/run/<harness>/artifacts/ and the log beside it.
#
# Limits for every input. A real module loads and plays in the harness in
# under half a second, the slowest hostile file in under three; the
# instrumented build runs about 6 times slower than the Release build, where
# no file may take a second to load. In CI the harnesses share the machine
# with every other build, so the limit leaves several times that again: it
# is there to catch hangs, not slowness.
#   -max_len=262144      inputs of up to 256 KiB, room for every hostile file
#   -timeout=60          seconds for one input
#   -rss_limit_mb=1024   resident memory of the whole harness
#   -malloc_limit_mb=512 one allocation, in MiB
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${2:-5}
corpus=${VESK_CORPUS_DIR:-../shared/corpus}
hostile=${VESK_HOSTILE_DIR:-../shared/hostile}
harnesses="it xm s3m mod kiv"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

run=build/fuzz/run
# The harness a module's content names: xm, it, s3m, or nothing (a MOD file
# has no signature of its own that every MOD carries).
format_of() {
  if [ "$(head -c 17 "$1")" = "Extended Module: " ]; then echo xm
  elif [ "$(head -c 4 "$1")" = IMPM ]; then echo it
  elif [ "$(tail -c +45 "$1" | head -c 4)" = SCRM ]; then echo s3m
  fi
}

# Starts one harness in the background; its status lands in status.
start_harness() {
  name=$1
  dir=$run/$name
  rm -rf "$dir/seeds" "$dir/artifacts" "$dir/status"
  mkdir -p "$dir/corpus" "$dir/seeds" "$dir/artifacts"
  for folder in "$corpus" "$hostile"; do
    for file in "$folder"/*; do
      if [ -f "$file" ] && { [ "${file##*.}" = "$name" ] || [ "$(format_of "$file")" = "$name" ]; }; then
        cp "$file" "$dir/seeds/"
      fi
    done
  done
  for file in tests/fuzz/regressions/"$name"/*; do
    if [ -f "$file" ]; then cp "$file" "$dir/seeds/"; fi
  done
  (
    status=0
    build/fuzz/bin/fuzz_"$name" -max_total_time="$seconds" -max_len=262144 -timeout=60 \
      -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1 || status=$?
    echo "$status" >"$dir/status"
  ) &
}

# Prints the verdict on one finished harness; false when it failed.
harness_passed() {
  name=$1
  dir=$run/$name
  status=$(cat "$dir/status" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  if [ "$status" = 0 ] && ! grep -q -e '^==[0-9]*==ERROR' -e 'runtime error:' -e '^SUMMARY: ' "$dir/log"; then
    echo "fuzz_$name: passed, ${runs:-0} executions"
    return 0
  fi
  echo "fuzz_$name: FAILED (status $status, ${runs:-0} executions); log $dir/log, inputs in $dir/artifacts/"
  grep -e 'ERROR' -e 'runtime error:' -e '^SUMMARY: ' -e 'plays wrongly' -e '^container:' \
    -e 'left allocated' "$dir/log" | head -n 5 || true
  return 1
}

failed=""
batch=""
count=0
for name in $harnesses; do
  start_harness "$name"
  batch="$batch $name"
  count=$((count + 1))
  if [ "$count" -ge "$jobs" ]; then
    wait
    for done_name in $batch; do harness_passed "$done_name" || failed="$failed $done_name"; done
    batch=""
    count=0
  fi
done
wait
for done_name in $batch; do harness_passed "$done_name" || failed="$failed $done_name"; done

if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed"
  exit 1
fi
echo "fuzzing passed"
