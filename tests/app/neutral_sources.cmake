# The program's windows and the dialog layer's neutral parts reach no toolkit
# header: each source is preprocessed with the include path that the program's
# windows are built with (no Qt on it), and every header it reaches is listed.
# A source that fails to preprocess, or that reaches a Qt header by any path,
# fails the test.
#   cmake -DCXX=<compiler> -DLIST=<file: include dirs, then "--", then sources> -P neutral_sources.cmake
file(STRINGS "${LIST}" entries)
set(includes)
set(sources)
set(in_sources FALSE)
foreach(entry IN LISTS entries)
  if(entry STREQUAL "--")
    set(in_sources TRUE)
  elseif(in_sources)
    list(APPEND sources "${entry}")
  elseif(NOT entry STREQUAL "")
    list(APPEND includes "-I${entry}")
  endif()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources to check")
endif()

set(failures 0)
foreach(source IN LISTS sources)
  execute_process(COMMAND "${CXX}" -std=c++17 -M ${includes} -x c++ "${source}"
                  OUTPUT_VARIABLE deps ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${source}: does not build without the toolkit:\n${errors}")
    math(EXPR failures "${failures} + 1")
  elseif(deps MATCHES "[/\\\\]qt[56][/\\\\]|[/\\\\]Qt[A-Z][A-Za-z]*[/\\\\]")
    message(SEND_ERROR "${source}: reaches a Qt header:\n${deps}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} sources reach the toolkit")
endif()
message(STATUS "${count} sources, none reaches the toolkit")
