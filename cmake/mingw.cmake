# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Windows console programs with Debian's mingw-w64 cross compilers for the
# triplet in TARGET_TRIPLET, i686-w64-mingw32 (the default, 32-bit) or
# x86_64-w64-mingw32 (64-bit), run under Wine, on the C runtime in
# TARGET_LIBC: msvcrt, the compilers' own, or UCRT.  The posix-threads
# variant gives std::mutex, which GoogleTest needs.
if(NOT TARGET_TRIPLET)
  set(TARGET_TRIPLET i686-w64-mingw32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_TRIPLET)
if(TARGET_TRIPLET STREQUAL "i686-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR x86)
elseif(TARGET_TRIPLET STREQUAL "x86_64-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  message(FATAL_ERROR "TARGET_TRIPLET is '${TARGET_TRIPLET}': it must be i686-w64-mingw32 or x86_64-w64-mingw32")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER "${TARGET_TRIPLET}-gcc-posix")
set(CMAKE_CXX_COMPILER "${TARGET_TRIPLET}-g++-posix")
set(CMAKE_RC_COMPILER "${TARGET_TRIPLET}-windres")
set(CMAKE_FIND_ROOT_PATH "/usr/${TARGET_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT TARGET_LIBC)
  set(TARGET_LIBC msvcrt)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_LIBC)
# Debian's compilers link msvcrt.  A copy of the compiler driver's own
# settings, with UCRT's import library in msvcrt's place, links UCRT, and
# _UCRT tells the headers.
if(TARGET_LIBC STREQUAL "ucrt")
  execute_process(
      COMMAND "${CMAKE_CXX_COMPILER}" -dumpspecs
      OUTPUT_VARIABLE driver_settings COMMAND_ERROR_IS_FATAL ANY
  )
  string(REPLACE "-lmsvcrt" "-lucrt" driver_settings "${driver_settings}")
  file(WRITE "${CMAKE_BINARY_DIR}/ucrt-driver.txt" "${driver_settings}")
  set(CMAKE_C_FLAGS_INIT "-D_UCRT -specs=${CMAKE_BINARY_DIR}/ucrt-driver.txt")
  set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
elseif(NOT TARGET_LIBC STREQUAL "msvcrt")
  message(FATAL_ERROR "TARGET_LIBC is '${TARGET_LIBC}': it must be msvcrt or ucrt")
endif()

# Wine keeps its prefix in the build folder, never in the user's ~/.wine,
# and its caches and settings there too, with a HOME of its own so that
# nothing it runs (fontconfig, say) can write into the user's; it makes no
# menu entries for the programs it runs, and keeps its own diagnostics off
# their standard error.  It runs without TMPDIR, since Debian 13's Wine 10
# aborts wherever TMPDIR is set, even to /tmp; so every Wine of the build
# keeps its wineserver's socket in one folder in /tmp, and a test that
# empties the environment shares the same wineserver.  WINE_ENVIRONMENT is
# that environment, for anything else that must share it, such as
# wineserver.
find_program(WINE_EXECUTABLE wine)
if(WINE_EXECUTABLE)
  set(wine_home "${CMAKE_BINARY_DIR}/wine-home")
  set(WINE_ENVIRONMENT
      env -u TMPDIR "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" "HOME=${wine_home}" "XDG_CACHE_HOME=${wine_home}/cache"
      "XDG_CONFIG_HOME=${wine_home}/config" "XDG_DATA_HOME=${wine_home}/data"
      WINEDLLOVERRIDES=winemenubuilder.exe=d WINEDEBUG=-all)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_ENVIRONMENT} "${WINE_EXECUTABLE}")
endif()
