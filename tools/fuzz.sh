#!/bin/sh
# Builds the libFuzzer harnesses (preset fuzz: clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each on its seeds and then on
# inputs of its own making, JOBS harnesses at a time, in the background of
# one another:
#
#     sh tools/fuzz.sh [-r RUNS] [-t SECONDS] [-j JOBS] [-z]
#
#   -r RUNS     inputs of its own each harness runs beyond its seeds
#               (default 1000); without -t it stops after exactly these,
#               as CI runs it, and the module harnesses play each object
#               only the few ways (VESK_FUZZ_FEW_WAYS), in half the time
#   -t SECONDS  a long run: each harness runs this long instead, playing
#               every way, and still fails having made fewer than RUNS
#               inputs of its own
#   -j JOBS     harnesses at a time (default 5: all at once)
#   -z          fuzz from nothing: a missing seed folder, or a reader
#               harness without a seed of its format, is no failure
#
# Each harness's corpus (build/fuzz/run/<harness>/corpus, kept between runs)
# is seeded from the real modules and the hostile files of its format, by
# extension or by content (the folders ../shared/corpus and
# ../shared/hostile beside the repository, or the environment variables
# VESK_CORPUS_DIR and VESK_HOSTILE_DIR), and from the regression files under
# tests/fuzz/regressions/<harness>/; the container harness, for which no
# real files exist, finds its way from nothing within seconds. Fails when a
# seed folder is missing or a reader harness has no seed, when a harness
# made fewer than RUNS inputs of its own (RUNS without -t must be done
# within 10 minutes), and when any harness reports a crash, a leak, a
# sanitizer report, an input slower than the time limit or a memory limit
# overrun; the input that did it is left in
# build/fuzz/run/<harness>/artifacts/ and the log beside it.
#
# Limits for every input. A real module loads and plays in the harness in
# under half a second, the slowest hostile file in under three; the
# instrumented build runs about 6 times slower than the Release build, where
# no file may take a second to load. In CI the harnesses share the machine
# with every other build, so the limit leaves several times that again: it
# is there to catch hangs, not slowness.
#   -max_len             the largest seed or corpus input, and at least
#                        256 KiB: every seed is read whole
#   -timeout=60          seconds for one input
#   -rss_limit_mb=1024   resident memory of the whole harness
#   -malloc_limit_mb=512 one allocation, in MiB
set -eu
cd "$(dirname "$0")/.."
runs=1000
seconds=""
jobs=5
from_nothing=no
while getopts r:t:j:z option; do
  case $option in
    r) runs=$OPTARG ;;
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    z) from_nothing=yes ;;
    *) echo "usage: sh tools/fuzz.sh [-r RUNS] [-t SECONDS] [-j JOBS] [-z]" >&2; exit 2 ;;
  esac
done
# The longest a run of RUNS inputs may take.
longest_run=600
corpus=${VESK_CORPUS_DIR:-../shared/corpus}
hostile=${VESK_HOSTILE_DIR:-../shared/hostile}
harnesses="it xm s3m mod kiv"
readers="it xm s3m mod"

for folder in "$corpus" "$hostile"; do
  if [ ! -d "$folder" ] && [ "$from_nothing" = no ]; then
    echo "fuzzing failed: no seed folder $folder (set VESK_CORPUS_DIR and VESK_HOSTILE_DIR, or -z to fuzz from nothing)"
    exit 1
  fi
done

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

# The number of files in a folder.
files_in() {
  find "$1" -type f | wc -l
}

# Starts one harness in the background; its status lands in status, or
# nothing starts and the reason lands in refused.
start_harness() {
  name=$1
  dir=$run/$name
  rm -rf "$dir/seeds" "$dir/artifacts" "$dir/status" "$dir/refused" "$dir/log"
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
  seeds=$(files_in "$dir/seeds")
  case " $readers " in
    *" $name "*)
      if [ "$seeds" = 0 ] && [ "$from_nothing" = no ]; then
        echo "no seed of its format in $corpus, $hostile or tests/fuzz/regressions/$name" >"$dir/refused"
        return
      fi ;;
  esac
  # libFuzzer runs an empty input first, then every file of both folders
  # once (a newline when there is none), before it makes inputs of its own.
  files=$(( $(files_in "$dir/corpus") + seeds ))
  initial=$(( files > 0 ? files + 1 : 2 ))
  largest=$(find "$dir/corpus" "$dir/seeds" -type f -exec stat -c %s {} + | sort -n | tail -n 1)
  largest=${largest:-0}
  max_len=$(( largest > 262144 ? largest : 262144 ))
  if [ -n "$seconds" ]; then
    total_runs=-1 total_time=$seconds few_ways=""
  else
    total_runs=$((initial + runs)) total_time=$longest_run few_ways=1
  fi
  (
    status=0
    VESK_FUZZ_FEW_WAYS=$few_ways build/fuzz/bin/fuzz_"$name" -runs="$total_runs" -max_total_time="$total_time" \
      -max_len="$max_len" -timeout=60 -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1 || status=$?
    echo "$status" >"$dir/status"
  ) &
}

# Prints the verdict on one finished harness; false when it failed.
harness_passed() {
  name=$1
  dir=$run/$name
  if [ -f "$dir/refused" ]; then
    echo "fuzz_$name: FAILED, not run: $(cat "$dir/refused") (-z fuzzes from nothing)"
    return 1
  fi
  status=$(cat "$dir/status" 2>/dev/null || echo missing)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  initial=$(sed -n 's/^#\([0-9]*\)[[:space:]]*INITED.*/\1/p' "$dir/log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/log" | tail -n 1)
  ways=$(sed -n 's/^module: each object is played //p' "$dir/log" | head -n 1)
  seeds=$(files_in "$dir/seeds")
  own=$(( ${executed:-0} - ${initial:-${executed:-0}} ))
  done_what="$seeds seeds, $own inputs of its own in ${took:-?} s${ways:+, each played $ways}"
  if [ "$status" != 0 ] || grep -q -e '^==[0-9]*==ERROR' -e 'runtime error:' -e '^SUMMARY: ' "$dir/log"; then
    echo "fuzz_$name: FAILED (status $status, $done_what); log $dir/log, inputs in $dir/artifacts/"
    grep -e 'ERROR' -e 'runtime error:' -e '^SUMMARY: ' -e 'plays wrongly' -e '^container:' \
      -e 'left allocated' "$dir/log" | head -n 5 || true
    return 1
  fi
  if [ "$own" -lt "$runs" ]; then
    echo "fuzz_$name: FAILED, $done_what, not the $runs asked for; log $dir/log"
    return 1
  fi
  echo "fuzz_$name: passed, $done_what"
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
