# Cross-building for 64-bit Windows with Debian's mingw-w64 (POSIX threads).
# Every program is one file that runs from any folder: the C and C++
# run-times are linked in. Tests run under Wine, each in a prefix of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Stripped: the debugging symbols would make each program fifteen times larger.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
