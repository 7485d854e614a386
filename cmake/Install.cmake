# Install rules (GNU install folders) and the Debian package. The stand-in, the tests and the
# benchmarks are not installed.
include(GNUInstallDirs)

set(jxc_programs vorneljxcsj jxcupgrade jxcpack jxcpasswd)
install(TARGETS ${jxc_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/vorneljxcsj.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS JXCSJ_ICON_SIZES)
  install(FILES ${JXCSJ_ICON_DIR}/hicolor/${size}x${size}/apps/vorneljxcsj.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${JXCSJ_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages made from each program's --help and --version at build time.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_vorneljxcsj "upgrade the SQL Server database of the Vornel inventory application")
  set(man_jxcupgrade "run the database upgrade without a window")
  set(man_jxcpack "write, list, verify and extract upgrade packages")
  set(man_jxcpasswd "turn a password into its stored registry form and back")
  set(man_pages)
  foreach(program IN LISTS jxc_programs)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --name=${man_${program}}
              --output=${PROJECT_BINARY_DIR}/man/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${program}.1
      DEPENDS ${program}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(jxc_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found (Debian package help2man): no manual pages")
endif()

# cpack -G DEB: dependencies of the built programs come from dpkg-shlibdeps; the ODBC driver for
# SQL Server is loaded by name at run time, so it is recommended rather than found.
set(JXCSJ_PACKAGE_MAINTAINER "vorneljxcsj maintainers <maintainers@vorneljxcsj.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
# What Debian policy asks of every package's documentation folder: the copyright and licence
# (MIT, "Expat" in the machine-readable form) and a changelog, compressed as dpkg expects.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Changelog of the Debian package")
add_custom_target(jxc_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME vorneljxcsj)
set(CPACK_PACKAGE_VENDOR "Vornel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vorneljxcsj unpacks an upgrade package, backs the database up on the server,\n"
    "runs the package's SQL scripts batch by batch, logs every failure and offers\n"
    "to restore the backup. jxcupgrade runs the same upgrade without a window;\n"
    "jxcpack and jxcpasswd write packages and stored passwords.")
set(CPACK_PACKAGE_CONTACT "${JXCSJ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JXCSJ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, fonts-wqy-zenhei, qt6-translations-l10n")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
