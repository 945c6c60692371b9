# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Linux on any architecture with Debian's compilers for the GNU triplet in
# TARGET_TRIPLET (aarch64-linux-gnu, say), against the C library in
# TARGET_LIBC: glibc, the compiler's own, or musl from Debian's musl-dev for
# that architecture.  Another architecture's programs run under qemu-user,
# which looks for the target's loader and libraries in the cross compiler's
# tree, so that dynamically linked test programs run too.
if(NOT TARGET_TRIPLET)
  message(FATAL_ERROR "Set TARGET_TRIPLET to the target's GNU triplet, as in -DTARGET_TRIPLET=aarch64-linux-gnu")
endif()
if(NOT TARGET_LIBC)
  set(TARGET_LIBC glibc)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_TRIPLET TARGET_LIBC)
set(CMAKE_C_COMPILER "${TARGET_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${TARGET_TRIPLET}-g++")
string(REGEX MATCH "^[^-]+" processor "${TARGET_TRIPLET}")

# The names that others give the triplet's architecture, from the table of
# Linux targets, cmake/presets/targets.txt: Debian's, the triplet of
# Debian's musl for it, qemu-user's, with the CPU model that runs code as
# the oldest processor of that architecture would ("-" for qemu's
# default), and the platform of an OCI image that holds its static program
# ("-" for none).
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
linux_targets()
set(linux_row "")
foreach(linux_preset IN LISTS linux_targets)
  if(linux_target.${linux_preset}.triplet STREQUAL TARGET_TRIPLET AND NOT linux_row)
    set(linux_row "${linux_preset}")
  endif()
endforeach()
if(NOT linux_row)
  message(FATAL_ERROR "TARGET_TRIPLET is '${TARGET_TRIPLET}', which no row of "
      "cmake/presets/targets.txt gives")
endif()
set(TARGET_DEBIAN_ARCHITECTURE "${linux_target.${linux_row}.debian}")
set(musl_triplet "${linux_target.${linux_row}.musl}")
set(qemu "${linux_target.${linux_row}.qemu}")
set(qemu_cpu "${linux_target.${linux_row}.cpu}")
set(TARGET_OCI_PLATFORM "${linux_target.${linux_row}.oci}")

if(NOT processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR "${processor}")
  set(CMAKE_FIND_ROOT_PATH "/usr/${TARGET_TRIPLET}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  find_program(QEMU_EXECUTABLE "qemu-${qemu}-static")
  if(QEMU_EXECUTABLE)
    set(cpu "")
    if(NOT qemu_cpu STREQUAL "-")
      set(cpu -cpu "${qemu_cpu}")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_EXECUTABLE}" ${cpu} -L "/usr/${TARGET_TRIPLET}")
  endif()
endif()

# The driver settings that Debian's musl-dev ships make the compiler take
# musl's headers, start files and libraries instead of glibc's.  musl has no
# shared C library here, so CMake's checks of the compiler build libraries
# rather than programs.
if(TARGET_LIBC STREQUAL "musl")
  set(musl_driver "/usr/lib/${musl_triplet}/musl-gcc.specs")
  if(NOT EXISTS "${musl_driver}")
    message(FATAL_ERROR "No musl for ${TARGET_TRIPLET}: ${musl_driver} is missing; "
        "install Debian's musl-dev for that architecture (musl-tools on x86-64)")
  endif()
  set(CMAKE_C_FLAGS_INIT "-specs=${musl_driver}")
  set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
elseif(NOT TARGET_LIBC STREQUAL "glibc")
  message(FATAL_ERROR "TARGET_LIBC is '${TARGET_LIBC}': it must be glibc or musl")
endif()
