# Sets JXCSJ_VERSION_TEXT from VERSION and, in a git checkout at SOURCE_DIR, the checkout's
# description: the text every program gives for --version.
set(JXCSJ_VERSION_TEXT "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE description
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(status EQUAL 0 AND NOT description STREQUAL "")
    set(JXCSJ_VERSION_TEXT "${VERSION} (${description})")
  endif()
endif()
