# What cmake --install puts where, and the packages CPack makes of it: on Linux a Debian package
# (rump_<version>_<arch>.deb), for Windows a zip (rump-<version>-win64.zip). The version is the
# project's; it reaches the manual page's header, the Debian changelog and both file names.
include(GNUInstallDirs)
set(RUMP_PACKAGE_CONTACT "the rump developers <rump@example.org>"
    CACHE STRING "The Debian package's maintainer: a name and a mail address")

configure_file(doc/rump.1.in ${PROJECT_BINARY_DIR}/rump.1 @ONLY)

if(WIN32)
  # A folder of its own: rump.exe beside its README, license, change log and manual page, the
  # page as plain text (groff, without overstriking; left out where groff is missing).
  install(TARGETS rump RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  find_program(GROFF groff)
  if(GROFF)
    add_custom_command(OUTPUT rump.txt
                       COMMAND ${GROFF} -man -Tascii -P-bcou ${PROJECT_BINARY_DIR}/rump.1 > rump.txt
                       DEPENDS ${PROJECT_BINARY_DIR}/rump.1 VERBATIM)
    add_custom_target(manual_page_text ALL DEPENDS rump.txt)
    install(FILES ${PROJECT_BINARY_DIR}/rump.txt DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
  # The layout of a Debian system: the program, its manual page and the change log compressed
  # as Debian has them (gzip -9, no name or time stamp in the header, so that a build is the
  # same bytes every time), and the license as the package's copyright file. Directories are
  # made as Debian's are, whatever the umask.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(TARGETS rump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_custom_command(OUTPUT rump.1.gz
                     COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/rump.1 > rump.1.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/rump.1 VERBATIM)
  add_custom_command(OUTPUT changelog.gz
                     COMMAND ${PROJECT_SOURCE_DIR}/tools/debian-changelog.sh
                             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION}
                             ${RUMP_PACKAGE_CONTACT} > changelog
                     COMMAND gzip -9nf changelog
                     DEPENDS CHANGELOG.md tools/debian-changelog.sh VERBATIM)
  add_custom_target(package_documents ALL DEPENDS rump.1.gz changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/rump.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The copyright file in Debian's machine-readable form, its license text that of LICENSE.
  file(READ LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${license}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n\n"
       "Files: *\nCopyright: ${holder}\nLicense: Expat\n ${terms}\n")
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RUMP_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are those of the binary, as dpkg-shlibdeps reads them off it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# The programs are shipped without their symbol tables.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "the rump developers")
set(CPACK_PACKAGE_CONTACT ${RUMP_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "binary32, binary64 and binary128 compared on Rump's polynomial")
# The package's long description, as its control file shows it: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
The program evaluates Rump's polynomial #2 at a = 77617, b = 33096 in IEEE 754
binary32, binary64 and binary128 (the last in software) and writes a report of
63 records to the file "rump II.rez" in the current directory, the same bytes
on every run. Computed naively in binary32 or binary64 the polynomial comes out
as about +1.1726; its true value is about -0.8273960599.]])
# Every value reaches CPack as written, quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
