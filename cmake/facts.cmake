# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# The facts of this build, written at configure into facts.json in the
# build folder, for the release's scripts and tests to read with jq or
# python3 rather than each working them out again.  CPack adds the files
# that each of its generators made, through cmake/package-files.cmake.

include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")

# What git archive wrote into the source's FILE, or in a checkout what git
# says of its last commit in the same FORMAT; empty where neither knows.
function(source_fact variable file format)
  file(READ "${PROJECT_SOURCE_DIR}/${file}" value)
  string(STRIP "${value}" value)
  if(value MATCHES "^\\$Format:")
    set(value "")
    find_package(Git QUIET)
    if(GIT_EXECUTABLE)
      execute_process(
          COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 "--format=${format}" HEAD
          OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      )
    endif()
  endif()
  set("${variable}" "${value}" PARENT_SCOPE)
endfunction()

source_fact(source_date_epoch cmake/source-date-epoch %ct)
source_fact(source_commit cmake/source-commit %H)
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  set(source_date_epoch "")
endif()
if(NOT source_commit MATCHES "^[0-9a-f]+$")
  set(source_commit "")
endif()
# A checkout's facts follow its commits: HEAD, and the branch that it
# names, which each commit moves.
if(EXISTS "${PROJECT_SOURCE_DIR}/.git/HEAD")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/.git/HEAD")
  file(READ "${PROJECT_SOURCE_DIR}/.git/HEAD" head)
  if(head MATCHES "^ref: ([^\n]+)" AND EXISTS "${PROJECT_SOURCE_DIR}/.git/${CMAKE_MATCH_1}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/.git/${CMAKE_MATCH_1}")
  endif()
endif()

# The licences of what the program holds, under SPDX's names: ours, and
# the C runtime's and the compiler's support code that a static program
# carries; doc/licensing.md says which file each comes from.
set(licenses MIT)
if(TARGET_LIBC STREQUAL "musl" AND SEQUENCE_LISTING_STATIC)
  # musl is MIT but for its own memcpy on ARM, which is BSD-2-Clause.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    string(APPEND licenses " AND BSD-2-Clause")
  endif()
  string(APPEND licenses " AND GPL-3.0-or-later WITH GCC-exception-3.1")
elseif(MINGW AND SEQUENCE_LISTING_STATIC)
  string(APPEND licenses " AND ZPL-2.1 AND GPL-3.0-or-later WITH GCC-exception-3.1")
elseif(TARGET_LIBC STREQUAL "wasi-libc")
  string(APPEND licenses " AND BSD-2-Clause AND BSD-3-Clause AND ISC AND Apache-2.0 AND CC0-1.0"
      " AND Apache-2.0 WITH LLVM-exception")
elseif(NOT SEQUENCE_LISTING_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  string(APPEND licenses " AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1")
endif()

# A static musl program needs nothing of the system it runs on, so it can
# stand alone in an image built FROM scratch.
set(oci_platform "")
if(TARGET_LIBC STREQUAL "musl" AND SEQUENCE_LISTING_STATIC AND NOT TARGET_OCI_PLATFORM STREQUAL "-")
  set(oci_platform "${TARGET_OCI_PLATFORM}")
endif()
set(system_name "${CPACK_SYSTEM_NAME}")
if(system_name STREQUAL "")
  set(system_name "${CMAKE_SYSTEM_NAME}")
endif()
set(rpm_architecture "")
if("RPM" IN_LIST CPACK_GENERATOR)
  set(rpm_architecture "${CPACK_RPM_PACKAGE_ARCHITECTURE}")
endif()

# Where the program and its notices lie in an install tree, and so in an
# archive's top folder.
set(suffix "${CMAKE_EXECUTABLE_SUFFIX}")
if(DEFINED CMAKE_EXECUTABLE_SUFFIX_CXX)
  set(suffix "${CMAKE_EXECUTABLE_SUFFIX_CXX}")
endif()
set(program "${program_destination}/sequence-listing${suffix}")
set(notices "${notices_destination}/LICENSE")
if(runtime_notice)
  get_filename_component(name "${runtime_notice}" NAME)
  list(APPEND notices "${notices_destination}/${name}")
endif()
list(TRANSFORM notices REPLACE "^\\./" "")
string(REGEX REPLACE "^\\./" "" program "${program}")

set(facts "")
foreach(fact IN ITEMS
    "name:${PROJECT_NAME}" "version:${PROJECT_VERSION}" "commit:${source_commit}"
    "url:${SEQUENCE_LISTING_URL}" "maintainer:${SEQUENCE_LISTING_MAINTAINER}"
    "system_name:${system_name}" "rpm_architecture:${rpm_architecture}"
    "debian_architecture:${TARGET_DEBIAN_ARCHITECTURE}" "oci_platform:${oci_platform}"
    "licenses:${licenses}" "program:${program}" "glibc_minimum:${SEQUENCE_LISTING_GLIBC_MINIMUM}")
  string(FIND "${fact}" ":" colon)
  string(SUBSTRING "${fact}" 0 "${colon}" key)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${fact}" "${colon}" -1 value)
  json_string(value "${value}")
  string(APPEND facts "  \"${key}\": ${value},\n")
endforeach()
if(source_date_epoch STREQUAL "")
  set(source_date_epoch null)
endif()
json_array(generators ${CPACK_GENERATOR})
json_array(notices ${notices})
# What runs the build's programs on this machine, where they are another's.
json_array(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
string(APPEND facts "  \"source_date_epoch\": ${source_date_epoch},\n"
    "  \"generators\": ${generators},\n  \"notices\": ${notices},\n"
    "  \"emulator\": ${emulator},\n  \"packages\": {}\n")
file(WRITE "${PROJECT_BINARY_DIR}/facts.json" "{\n${facts}}\n")

set(CPACK_SEQUENCE_LISTING_FACTS "${PROJECT_BINARY_DIR}/facts.json")
list(APPEND CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-files.cmake")
