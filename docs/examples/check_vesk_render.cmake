# Runs vesk_render and checks what a user would see.
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DCASE=render|missing -DMODULE=... -P check_vesk_render.cmake
if(CASE STREQUAL "render")
  # Two seconds from second 1 at 22050 Hz: a 44-byte header and 2 x 22050
  # stereo 16-bit frames.
  file(REMOVE example_render.wav)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} -r 22050 -q 1 -s 1 -t 2 ${MODULE} example_render.wav
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vesk_render failed (${status}): ${out}${err}")
  endif()
  if(NOT out MATCHES "IT module \"[^\"]*\", [0-9]+:[0-9][0-9]\\.[0-9][0-9][0-9] long")
    message(FATAL_ERROR "no title and length in: ${out}")
  endif()
  file(SIZE example_render.wav size)
  if(NOT size EQUAL 176444)
    message(FATAL_ERROR "example_render.wav has ${size} bytes, not 176444")
  endif()
  file(READ example_render.wav head LIMIT 12 HEX)
  if(NOT head STREQUAL "5249464634b1020057415645")  # "RIFF", 36 + data bytes, "WAVE"
    message(FATAL_ERROR "example_render.wav is no RIFF file")
  endif()
elseif(CASE STREQUAL "missing")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} no-such-module.it out.wav
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "cannot open no-such-module.it")
    message(FATAL_ERROR "a missing file gave status ${status} and: ${out}${err}")
  endif()
  if(EXISTS out.wav)
    message(FATAL_ERROR "a WAV file was written for a missing module")
  endif()
else()
  message(FATAL_ERROR "unknown CASE ${CASE}")
endif()
