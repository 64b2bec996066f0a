#!/bin/sh
# Builds the example host vesk_render (libvesk-64 preset) and renders a
# module to a WAV file:
#   sh tools/render-example.sh [MODULE [OUTPUT.wav [vesk_render options...]]]
# By default it renders a module of ../shared/corpus to example.wav. On a
# machine without a compiler or CMake it first installs them (as root, with
# tools/setup-debian.sh; VESK_SKIP_SETUP=1 skips that).
set -eu
cd "$(dirname "$0")/.."
module=${1:-../shared/corpus/pingus-data__pingus-1.it}
output=${2:-example.wav}
[ $# -gt 2 ] && shift 2 || set --
if ! command -v cmake >/dev/null 2>&1 || ! command -v c++ >/dev/null 2>&1; then
  sh tools/setup-debian.sh
fi
cmake --preset libvesk-64 >/dev/null
cmake --build --preset libvesk-64 --target vesk_render
build/libvesk-64/bin/vesk_render "$@" "$module" "$output"
