# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P WriteVersion.cmake
# Writes the version text into OUTPUT, touching it only when the text changed.
include(${CMAKE_CURRENT_LIST_DIR}/VersionText.cmake)
set(content "// Generated at build time from the project version; do not edit.
#include \"platform/Version.h\"

const char* platform::versionText()
{
    return \"${JXCSJ_VERSION_TEXT}\";
}
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
