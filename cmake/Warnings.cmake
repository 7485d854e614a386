# Strict warnings for our own targets; call jxc_warnings(target) on each.
function(jxc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(JXCSJ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
