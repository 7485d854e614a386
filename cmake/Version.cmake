# The project's one version (project(... VERSION)), with the git description of the checkout when
# there is one. The description is taken at every build, so a program never reports a commit other
# than the one it was built from; the generated file only changes when the text does.
set(JXCSJ_VERSION_CPP ${PROJECT_BINARY_DIR}/generated/Version.cpp)
add_custom_target(jxc_version_text
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${JXCSJ_VERSION_CPP}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${JXCSJ_VERSION_CPP}
  COMMENT "Version text"
  VERBATIM)
add_library(jxc_version STATIC ${JXCSJ_VERSION_CPP})
add_dependencies(jxc_version jxc_version_text)
target_include_directories(jxc_version PUBLIC ${PROJECT_SOURCE_DIR})
