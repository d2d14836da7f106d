# Runs PROGRAM under VALGRIND in a new session (so without a controlling terminal), standard input
# from /dev/null, in a fresh DIRECTORY. Fails on any memcheck error or leak (definite, indirect or
# possible), on an exit status other than 0, and when the report differs from EXPECTED_REPORT:
# the run must have gone all the way.
file(REMOVE_RECURSE ${DIRECTORY})
file(MAKE_DIRECTORY ${DIRECTORY})
set(memcheckFailed 99)
execute_process(
  COMMAND setsid --wait ${VALGRIND} --error-exitcode=${memcheckFailed} --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
          --suppressions=${SUPPRESSIONS} ${PROGRAM}
  WORKING_DIRECTORY ${DIRECTORY}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE console
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status} (${memcheckFailed}: memcheck found errors)\n"
                      "${console}\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${DIRECTORY}/rump II.rez"
                        ${EXPECTED_REPORT} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the report differs from ${EXPECTED_REPORT}")
endif()
