#!/bin/sh
# Installs what building and testing vesk needs on a fresh Debian machine
# (run as root): compilers for the four configurations, wine, GoogleTest,
# and clang with its sanitizer and libFuzzer runtimes for the fuzz build.
set -eu
if [ "${VESK_SKIP_SETUP:-}" = 1 ]; then exit 0; fi
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update
apt-get install -y --no-install-recommends \
  ca-certificates cmake make g++ g++-multilib binutils \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 \
  wine wine64 wine32:i386 googletest clang libclang-rt-dev
