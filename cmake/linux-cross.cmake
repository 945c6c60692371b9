# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Linux on another architecture, with Debian's cross compilers for the GNU
# triplet in TARGET_TRIPLET (aarch64-linux-gnu, say), run under qemu-user.
# The emulator looks for the target's loader and libraries in the cross
# compiler's tree, so that dynamically linked test programs run too.
if(NOT TARGET_TRIPLET)
  message(FATAL_ERROR "Set TARGET_TRIPLET to the target's GNU triplet, as in -DTARGET_TRIPLET=aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_TRIPLET)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TARGET_TRIPLET}")
set(CMAKE_C_COMPILER "${TARGET_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${TARGET_TRIPLET}-g++")
set(CMAKE_FIND_ROOT_PATH "/usr/${TARGET_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu names two of these processors its own way.
string(REGEX REPLACE "^i686$" "i386" qemu "${CMAKE_SYSTEM_PROCESSOR}")
string(REGEX REPLACE "^powerpc64le$" "ppc64le" qemu "${qemu}")
find_program(QEMU_EXECUTABLE "qemu-${qemu}-static")
if(QEMU_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_EXECUTABLE}" -L "/usr/${TARGET_TRIPLET}")
endif()
