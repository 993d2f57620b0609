# The layers' direction, checked by the compiler: for every layer, a file
# that includes its own header (or, for a layer without one, a lower
# layer's) must compile with that layer's include directories, and a file
# that includes the header of any higher layer must fail to compile, naming
# that header.
#
# In: LAYER_FILE (written by tests/CMakeLists.txt: RASTEROUT_LAYERS, and per
# layer RASTEROUT_LAYER_HEADER_<name> and RASTEROUT_LAYER_INCLUDES_<name>),
# CXX_COMPILER, WORK_DIR.

include(${LAYER_FILE})
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(failures 0)
# Compiles a file holding `#include "header"` with the layer's directories;
# sets result_var to TRUE when it compiled, and output_var to the messages.
function(compile_probe layer header result_var output_var)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" stem)
  set(probe "${WORK_DIR}/${stem}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\nint main() { return 0; }\n")
  set(flags "")
  foreach(dir IN LISTS RASTEROUT_LAYER_INCLUDES_${layer})
    list(APPEND flags "-I${dir}")
  endforeach()
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only ${flags} "${probe}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    set(${result_var} TRUE PARENT_SCOPE)
  else()
    set(${result_var} FALSE PARENT_SCOPE)
  endif()
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(below "")
set(position 0)
foreach(layer IN LISTS RASTEROUT_LAYERS)
  # Downward (or its own): compiles.
  set(own "${RASTEROUT_LAYER_HEADER_${layer}}")
  if(NOT own)
    list(GET below -1 lower)
    set(own "${RASTEROUT_LAYER_HEADER_${lower}}")
  endif()
  compile_probe(${layer} "${own}" compiled output)
  if(compiled)
    message(STATUS "${layer}: includes ${own}")
  else()
    message(SEND_ERROR "${layer}: its own or a lower header ${own} does not compile:\n${output}")
  endif()
  # Upward: every higher layer's header fails, and for being missing.
  list(SUBLIST RASTEROUT_LAYERS ${position} -1 rest)
  list(REMOVE_AT rest 0)
  foreach(higher IN LISTS rest)
    set(header "${RASTEROUT_LAYER_HEADER_${higher}}")
    if(NOT header)
      continue()
    endif()
    compile_probe(${layer} "${header}" compiled output)
    if(compiled)
      message(SEND_ERROR "${layer}: an upward include of ${header} compiles")
    elseif(NOT output MATCHES "${header}")
      message(SEND_ERROR "${layer}: including ${header} failed for another reason than its absence:\n${output}")
    else()
      message(STATUS "${layer}: cannot include ${header}")
    endif()
  endforeach()
  list(APPEND below ${layer})
  math(EXPR position "${position} + 1")
endforeach()
