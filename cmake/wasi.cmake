# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# WebAssembly command modules for WASI, with clang's wasm32-wasi target,
# lld and Debian's wasi-libc, whose headers and libraries lie under /usr,
# run under node's WASI.  CMake has no platform of its own for WASI, so the
# modules get their .wasm suffix here.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(TARGET_LIBC wasi-libc)
foreach(language C CXX)
  set(CMAKE_${language}_COMPILER_TARGET wasm32-wasi)
endforeach()
find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
# Only LLVM's archiver indexes WebAssembly objects, which GNU ar leaves
# without the index that the linker needs.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
set(CMAKE_SYSROOT /usr)
# The program uses no part of the C++ library, and Debian has none for
# wasm32-wasi.  These go into every link whatever CMAKE_EXE_LINKER_FLAGS
# a preset sets.
set(CMAKE_C_LINK_FLAGS "-fuse-ld=lld")
set(CMAKE_CXX_LINK_FLAGS "-fuse-ld=lld -nostdlib++")
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The tests run the modules with the runner that the download holds, as
# its users run it, but naming the module to run.
find_program(NODE_EXECUTABLE NAMES node nodejs)
if(NODE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${NODE_EXECUTABLE}"
      "${CMAKE_CURRENT_LIST_DIR}/../src/sequence-listing.mjs" --module)
endif()
