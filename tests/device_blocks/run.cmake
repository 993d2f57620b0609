# Embedding device blocks from files: configures a build of the module with
# RASTEROUT_DEVICE_BLOCK_DIR pointing at seven generated payloads, dumps the
# blocks it embeds and compares them with the files; then checks that a
# payload of the wrong size and a missing payload stop the configure with a
# message naming the file.
#
# In: RASTEROUT_SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, C_COMPILER.

set(payload_bytes 1595)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Writes `count` bytes to `path`: byte j is (j * 7 + seed + j / 256) mod 256,
# so that every value 0 to 255 occurs and each seed gives other bytes.
function(write_payload path count seed)
  set(format "")
  math(EXPR last "${count} - 1")
  foreach(j RANGE 0 ${last})
    math(EXPR value "(${j} * 7 + ${seed} + ${j} / 256) % 256")
    math(EXPR d2 "${value} / 64")
    math(EXPR d1 "(${value} / 8) % 8")
    math(EXPR d0 "${value} % 8")
    string(APPEND format "\\${d2}${d1}${d0}")
  endforeach()
  execute_process(COMMAND printf "${format}" OUTPUT_FILE "${path}" RESULT_VARIABLE result)
  file(SIZE "${path}" size)
  if(NOT result EQUAL 0 OR NOT size EQUAL count)
    message(FATAL_ERROR "could not write ${path} (${result}, ${size} bytes)")
  endif()
endfunction()

function(configure_check build_dir block_dir result_var error_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${RASTEROUT_SOURCE_DIR}/tests/device_blocks" -B "${build_dir}" -G "${GENERATOR}"
      -DRASTEROUT_SOURCE_DIR=${RASTEROUT_SOURCE_DIR}
      -DRASTEROUT_DEVICE_BLOCK_DIR=${block_dir}
      -DRASTEROUT_BUILD_TESTS=OFF -DRASTEROUT_BUILD_TOOLS=OFF -DRASTEROUT_BUILD_BENCHMARKS=OFF
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${error_var} "${output}${error}" PARENT_SCOPE)
endfunction()

# ---- Seven good payloads: the embedded blocks equal the files ---------------

set(blocks "${WORK_DIR}/blocks")
file(MAKE_DIRECTORY "${blocks}")
foreach(index RANGE 0 6)
  math(EXPR seed "${index} * 37 + 1")
  write_payload("${blocks}/block${index}.bin" ${payload_bytes} ${seed})
endforeach()

configure_check("${WORK_DIR}/build" "${blocks}" result log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with device block files failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" --target dump_device_blocks
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "build with device block files failed:\n${output}${error}")
endif()
execute_process(COMMAND "${WORK_DIR}/build/dump_device_blocks" "${WORK_DIR}/dump.bin" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dump_device_blocks failed (${result})")
endif()

file(SIZE "${WORK_DIR}/dump.bin" size)
if(NOT size EQUAL 11200)
  message(FATAL_ERROR "the dump holds ${size} bytes, not 7 blocks of 1600")
endif()
file(READ "${WORK_DIR}/dump.bin" dump HEX)
foreach(index RANGE 0 6)
  file(READ "${blocks}/block${index}.bin" payload HEX)
  math(EXPR at "${index} * 3200")
  string(SUBSTRING "${dump}" ${at} 3200 block)
  if(NOT block STREQUAL "1b28553b06${payload}")
    message(FATAL_ERROR "embedded block ${index} differs from ESC ( U + block${index}.bin")
  endif()
endforeach()

# ---- A payload of the wrong size, and a missing payload ---------------------

foreach(case IN ITEMS short long missing)
  set(dir "${WORK_DIR}/${case}")
  file(MAKE_DIRECTORY "${dir}")
  foreach(index RANGE 0 6)
    file(COPY_FILE "${blocks}/block${index}.bin" "${dir}/block${index}.bin")
  endforeach()
  if(case STREQUAL "short")
    write_payload("${dir}/block3.bin" 1594 5)
    set(expected "block3.bin has 1594 bytes")
  elseif(case STREQUAL "long")
    write_payload("${dir}/block0.bin" 1596 5)
    set(expected "block0.bin has 1596 bytes")
  else()
    file(REMOVE "${dir}/block6.bin")
    set(expected "block6.bin is missing")
  endif()
  configure_check("${WORK_DIR}/${case}-build" "${dir}" result log)
  if(result EQUAL 0)
    message(FATAL_ERROR "configure accepted the ${case} payload")
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${log}")
  string(FIND "${flat}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "configure with the ${case} payload did not say \"${expected}\":\n${log}")
  endif()
endforeach()

message(STATUS "device blocks embedded from files match them; wrong sizes and missing files are refused")
