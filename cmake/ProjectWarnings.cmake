# Warnings for the project's own targets; dependencies come in as system headers.
function(project_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
endfunction()
