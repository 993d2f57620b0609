# The project's warning set, applied target by target.  Warnings are errors
# only where the project asks for it (RASTEROUT_WERROR, which
# scripts/test.sh turns on): an integrator's newer compiler may find a new
# warning, and that must not break their build.
option(RASTEROUT_WERROR "Treat compiler warnings as errors (the project's own test builds)" OFF)

function(rasterout_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(RASTEROUT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
