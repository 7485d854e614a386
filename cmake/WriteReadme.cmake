# cmake -DSOURCE_DIR=... -DVERSION=... -DINPUT=... -DOUTPUT=... -P WriteReadme.cmake
# Writes INPUT into OUTPUT with @JXCSJ_VERSION_TEXT@ replaced by the version text. The Windows
# README keeps its BOM and its CR LF line ends; OUTPUT is touched only when its text changed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/VersionText.cmake)
configure_file("${INPUT}" "${OUTPUT}" @ONLY NEWLINE_STYLE CRLF)
