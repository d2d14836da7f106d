# Installs BUILD into a fresh PREFIX and checks what arrives there: the program, the manual page
# compressed, the copyright file and the change log. GROFF, when set, formats the page with
# every warning enabled (plain text, no overstriking); any warning fails, and the page's footer
# must name VERSION.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/rump share/man/man1/rump.1.gz share/doc/rump/copyright share/doc/rump/changelog.gz)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

if(GROFF)
  execute_process(COMMAND gzip -dc ${PREFIX}/share/man/man1/rump.1.gz
                  COMMAND ${GROFF} -man -Tutf8 -ww -P-bcou
                  OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff: ${warnings}")
  endif()
  if(NOT page MATCHES "EXIT STATUS")
    message(FATAL_ERROR "the formatted page has no EXIT STATUS section")
  endif()
  if(NOT page MATCHES "\nrump ${VERSION} ")
    message(FATAL_ERROR "the formatted page's footer does not name version ${VERSION}")
  endif()
endif()

# The Debian change log begins with this version's entry.
execute_process(COMMAND gzip -dc ${PREFIX}/share/doc/rump/changelog.gz OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^rump \\(${VERSION}\\) ")
  message(FATAL_ERROR "the change log does not begin with version ${VERSION}")
endif()

# The installed program runs: without a terminal it writes the report and ends at once.
file(MAKE_DIRECTORY ${PREFIX}/run)
execute_process(COMMAND setsid --wait ${PREFIX}/bin/rump WORKING_DIRECTORY ${PREFIX}/run
                INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE status)
file(SIZE "${PREFIX}/run/rump II.rez" size)
if(NOT status EQUAL 0 OR size EQUAL 0)
  message(FATAL_ERROR "the installed program: exit status ${status}, report of ${size} bytes")
endif()
