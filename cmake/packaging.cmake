# Installed files and the release packages.
#   cpack --preset windows  ->  build/windows/lumo_tools-<version>-win64.zip
#                               (bin\*.exe, LICENSE.txt, README.txt)
#   cpack --preset deb      ->  build/release/lumo-tools_<version>_<arch>.deb
#   cmake --install         ->  bin/, share/man/man1/*.1.gz, share/doc/lumo-tools/
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME lumo_tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MD5 and SFV listing tools and a SAMI to SubRip converter")
set(CPACK_PACKAGE_VENDOR "the Lumo tools authors")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

if(WIN32)
  # The ZIP is for Windows console users: its texts have CR LF line ends, and
  # the README is one of their own (no shell, no quoting of masks).
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
    ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE
    ${CMAKE_BINARY_DIR}/package/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/LICENSE.txt
    DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64")
  include(CPack)
  return()
endif()

# --- Linux: manual pages, documentation, the Debian package ----------------
set(lumo_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumo-tools)

# Manual pages, installed compressed as Debian has them (gzip -9, no name and
# no time stamp in the header, so the package is the same from build to
# build).
find_program(LUMO_GZIP gzip)
set(lumo_man_pages LumoMD5.1 LumoSFV.1 cuevert.1)
set(lumo_man_files)
foreach(page ${lumo_man_pages})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(LUMO_GZIP)
    set(target ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${target}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${LUMO_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND lumo_man_files ${target})
  else()
    list(APPEND lumo_man_files ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${lumo_man_files})
install(FILES ${lumo_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in Debian's machine-readable copyright format, made from
# LICENSE: the permission text after the copyright line, each line indented
# by one blank and empty lines written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE lumo_license)
string(FIND "${lumo_license}" "Permission is hereby granted" lumo_grant)
string(SUBSTRING "${lumo_license}" ${lumo_grant} -1 lumo_license)
string(STRIP "${lumo_license}" lumo_license)
string(REPLACE "\n" "\n " lumo_license " ${lumo_license}")
string(REPLACE "\n \n" "\n .\n" lumo_license "${lumo_license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
  ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/package/copyright
  DESTINATION ${lumo_doc_dir})

# The project has no mailing address of its own yet; a packager sets the
# real one with -DLUMO_DEB_MAINTAINER="Name <address>".
set(LUMO_DEB_MAINTAINER "the Lumo tools authors <lumo-tools@example.org>" CACHE STRING
  "Maintainer field of the Debian package and its changelog")
# The package's changelog, compressed like the manual pages.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
if(LUMO_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/package/changelog ${CMAKE_BINARY_DIR}/package/changelog.tmp
    COMMAND ${LUMO_GZIP} -9nf ${CMAKE_BINARY_DIR}/package/changelog.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/package/changelog.tmp.gz ${CMAKE_BINARY_DIR}/package/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${lumo_doc_dir})
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

# The Debian package (cpack --preset deb): lumo-tools_1.0_amd64.deb, the
# programs in /usr/bin.  Its dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_NAME lumo-tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMO_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "LumoMD5 makes a listing of the MD5 digests of files and checks the files
against it later; LumoSFV does the same with CRC-32 checksums in the SFV
layout. Both read listings made by md5sum and rhash, and their listings
verify with those tools. cuevert converts SAMI subtitles (.smi) to SubRip
(.srt).
.
The programs are console programs of Windows origin: wildcard masks are
matched by the programs themselves, listings have CR LF line ends, and
cuevert's console messages are Russian.")
include(CPack)
