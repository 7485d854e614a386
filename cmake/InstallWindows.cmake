# Install rules of the Windows build and its zip (cpack -G ZIP): the four programs, README.txt and
# LICENSE.txt in the zip's root, nothing else. Each program is one file that needs only system DLLs.
set(jxc_windows_programs vorneljxcsj jxcupgrade jxcpack jxcpasswd)
install(TARGETS ${jxc_windows_programs} RUNTIME DESTINATION .)

# The README names the version the programs report, so it is written at every build, as the
# programs' version text is.
set(JXCSJ_WINDOWS_README ${PROJECT_BINARY_DIR}/packaging/README.txt)
add_custom_target(jxc_windows_readme ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DINPUT=${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
          -DOUTPUT=${JXCSJ_WINDOWS_README} -P ${PROJECT_SOURCE_DIR}/cmake/WriteReadme.cmake
  BYPRODUCTS ${JXCSJ_WINDOWS_README}
  COMMENT "README of the Windows zip"
  VERBATIM)
install(FILES ${JXCSJ_WINDOWS_README} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME vorneljxcsj)
set(CPACK_PACKAGE_VENDOR "Vornel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vorneljxcsj-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
