# Installs the build into PREFIX and runs the module's pytest suite against
# the installed module (cmake -P, started by CTest).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed")
endif()

set(environment PYTHONPATH=${PREFIX}/${MODULE_DIR} PYTHONDONTWRITEBYTECODE=1)
if(PRELOAD)
  # Python leaks by design at exit; the module's own faults still stop the run.
  list(APPEND environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1)
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
  ${emulator} ${PYTHON} -m pytest -q -p no:cacheprovider ${TESTS}
  WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the Python module's tests failed (${result})")
endif()
