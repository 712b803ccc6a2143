# Cross-builds for Windows on CMAKE_SYSTEM_PROCESSOR (i686 or x86_64, set by
# the toolchain file that includes this one) with Debian's mingw-w64
# compilers of the POSIX thread model (the others have no std::mutex).
# Programs built here run under wine through the crossing emulator (tests,
# examples).
set(CMAKE_SYSTEM_NAME Windows)
set(QDX_MINGW ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${QDX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QDX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QDX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QDX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QDX_WINE NAMES wine)
if(QDX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QDX_WINE})
endif()
