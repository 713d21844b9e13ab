# Cross-compiles for 64-bit Windows with Debian's mingw-w64, the compiler with POSIX threads
# (the default one has no std::thread). Programs are linked statically, so that they run under
# wine or on Windows without the compiler's DLLs; CMake runs them (tests) through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LIREVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LIREVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LIREVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LIREVO_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree only: the host's /usr/include belongs to
# glibc and breaks the Windows headers (host header-only packages are taken in one by one,
# see cmake/host_header_packages.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${LIREVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(PKG_CONFIG_EXECUTABLE ${LIREVO_MINGW_TRIPLE}-pkg-config)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(LIREVO_WINE wine)
if(LIREVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LIREVO_WINE})
endif()
