# cmake --install puts the udev rule for real cards where udev reads it
# under the prefix, unchanged (its own component "udev", so this check needs
# nothing else built).
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component udev RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(installed ${prefix}/lib/udev/rules.d/60-qdx5120.rules)
if(NOT EXISTS ${installed})
  message(FATAL_ERROR "not installed: ${installed}")
endif()
file(READ ${installed} got)
file(READ ${RULE} want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "${installed} differs from ${RULE}")
endif()
file(REMOVE_RECURSE ${WORK})
