# Installs the build into WORK/prefix, builds the consumer against it with the
# CMake package and with pkg-config, and runs both.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
# The components of the two library packages: runtime and development.
foreach(component runtime development)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()
foreach(f include/qdx5120.h lib/libqdx5120.so lib/libCH365DLL.so lib/pkgconfig/qdx5120.pc lib/cmake/qdx5120/qdx5120Config.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SRC} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env --unset=CH365_SIM_CONFIG LD_LIBRARY_PATH=${prefix}/lib ${WORK}/cmake-build/consumer)

execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    pkg-config --cflags --libs qdx5120
  RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know qdx5120")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(cc ${SRC}/consumer.c ${flags} -o ${WORK}/consumer-pc)
run(${CMAKE_COMMAND} -E env --unset=CH365_SIM_CONFIG LD_LIBRARY_PATH=${prefix}/lib ${WORK}/consumer-pc)
