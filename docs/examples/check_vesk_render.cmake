# Runs vesk_render and checks what a user would see.
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DCASE=render|gain|missing -DMODULE=... -P check_vesk_render.cmake
# Renders two seconds from second 1 at 22050 Hz into `wav` with the extra
# options given after it, and checks the file's size: a 44-byte header and
# 2 x 22050 stereo 16-bit frames. The program's output lands in `out`.
function(render_two_seconds wav)
  file(REMOVE ${wav})
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} -r 22050 -q 1 -s 1 -t 2 ${MODULE} ${wav}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "vesk_render ${ARGN} failed (${status}): ${output}${err}")
  endif()
  file(SIZE ${wav} size)
  if(NOT size EQUAL 176444)
    message(FATAL_ERROR "${wav} has ${size} bytes, not 176444")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "render")
  render_two_seconds(example_render.wav)
  if(NOT out MATCHES "IT module \"[^\"]*\", [0-9]+:[0-9][0-9]\\.[0-9][0-9][0-9] long")
    message(FATAL_ERROR "no title and length in: ${out}")
  endif()
  file(READ example_render.wav head LIMIT 12 HEX)
  if(NOT head STREQUAL "5249464634b1020057415645")  # "RIFF", 36 + data bytes, "WAVE"
    message(FATAL_ERROR "example_render.wav is no RIFF file")
  endif()
elseif(CASE STREQUAL "gain")
  # Gain 0 renders the same length of silence; a gain out of range is refused.
  render_two_seconds(example_gain.wav -g 0)
  file(READ example_gain.wav data OFFSET 44 HEX)
  string(REGEX REPLACE "0" "" loud "${data}")
  if(NOT loud STREQUAL "")
    message(FATAL_ERROR "gain 0 did not render silence")
  endif()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} -g 17 ${MODULE} out_of_range.wav
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "the gain must be 0 to 16" OR EXISTS out_of_range.wav)
    message(FATAL_ERROR "gain 17 gave status ${status} and: ${out}${err}")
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
