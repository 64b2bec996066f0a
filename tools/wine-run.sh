#!/bin/sh
# Runs a Windows test program under wine. A program that crashes under wine
# ends with an exception code and wine's report of it; a wine process that
# is itself killed by a signal has failed on its own side (now and then it
# does so as it tears a process down on a busy machine). Such a run is tried
# once more, and the second run's outcome is the test's.
wine "$@"
status=$?
if [ "$status" -gt 128 ]; then
  echo "wine was killed by signal $((status - 128)); running the program once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
