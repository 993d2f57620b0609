# Warnings are errors everywhere in the project.
function(rasterout_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wsign-conversion)
endfunction()
