#!/bin/sh
# Runs a ThreadSanitizer program with address randomisation turned off for
# it, where the system lets a process do that. The sanitizer runtime of
# Debian 12's compilers stops with "unexpected memory mapping" on kernels
# that randomise more address bits than it expects; without randomisation
# any kernel gives it the layout it knows.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
