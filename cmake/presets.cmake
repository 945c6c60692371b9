# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Writes the Linux targets' presets, cmake/presets/linux.json, from their
# table, cmake/presets/targets.txt, with nothing but CMake:
#
#     cmake [-DCHECK=ON] -P cmake/presets.cmake
#
# Each row makes a configure, build, test and workflow preset of its name,
# and a package preset where it ships.  With CHECK on it writes nothing,
# and fails where the file is not what it would write, naming the first
# line that differs; the scripts.presets test runs it so.

cmake_minimum_required(VERSION 3.25)
if(DEFINED CHECK AND NOT CHECK MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|1|0)$")
  message(FATAL_ERROR "CHECK is '${CHECK}': give -DCHECK=ON to compare, or nothing to write")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
set(output "${CMAKE_CURRENT_LIST_DIR}/presets/linux.json")
linux_targets()

# presets_entries(VARIABLE INDENT KEY VALUE...): the pairs as the lines
# of a JSON object's members at INDENT, each value a string.
function(presets_entries variable indent)
  set(text "")
  set(separator "")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET pairs ${index} key)
    list(GET pairs ${next} value)
    json_text(value "${value}")
    string(APPEND text "${separator}${indent}\"${key}\": \"${value}\"")
    set(separator ",\n")
  endforeach()
  set("${variable}" "${text}" PARENT_SCOPE)
endfunction()

# The hidden preset that every target inherits: the toolchain file, and a
# static musl program with its RPM, which a row may change.
set(configure [=[
    {
      "name": "linux",
      "hidden": true,
      "inherits": "stripped",
      "toolchainFile": "${sourceDir}/cmake/linux.cmake",
      "cacheVariables": {
        "TARGET_LIBC": "musl",
        "SEQUENCE_LISTING_STATIC": "ON",
        "SEQUENCE_LISTING_RPM": "ON"
      }
    }]=])
set(build "")
set(test "")
set(workflow "")
set(package "")
set(separator "")
set(package_separator "")
foreach(preset IN LISTS linux_targets)
  set(variables TARGET_TRIPLET "${linux_target.${preset}.triplet}")
  if(linux_target.${preset}.libc STREQUAL "glibc")
    list(APPEND variables TARGET_LIBC glibc SEQUENCE_LISTING_STATIC OFF
        SEQUENCE_LISTING_GLIBC_MINIMUM "${linux_target.${preset}.glibc}")
  endif()
  string(REGEX REPLACE "^linux-" "Linux-" system "${preset}")
  list(APPEND variables CPACK_SYSTEM_NAME "${system}")
  if(linux_target.${preset}.rpm STREQUAL "-")
    list(APPEND variables SEQUENCE_LISTING_RPM OFF)
  else()
    list(APPEND variables CPACK_RPM_PACKAGE_ARCHITECTURE "${linux_target.${preset}.rpm}")
  endif()
  presets_entries(head "      " name "${preset}" inherits linux
      displayName "${linux_target.${preset}.what}")
  presets_entries(variables "        " ${variables})
  string(APPEND configure ",\n    {\n${head},\n      \"cacheVariables\": {\n${variables}\n      }\n    }")

  presets_entries(entries "      " name "${preset}" inherits build-release configurePreset "${preset}")
  string(APPEND build "${separator}    {\n${entries}\n    }")
  presets_entries(entries "      " name "${preset}" inherits test-release configurePreset "${preset}")
  string(APPEND test "${separator}    {\n${entries}\n    }")
  set(steps "")
  set(step_separator "")
  foreach(type IN ITEMS configure build test)
    presets_entries(entries "          " type "${type}" name "${preset}")
    string(APPEND steps "${step_separator}        {\n${entries}\n        }")
    set(step_separator ",\n")
  endforeach()
  presets_entries(entries "      " name "${preset}")
  string(APPEND workflow "${separator}    {\n${entries},\n      \"steps\": [\n${steps}\n      ]\n    }")
  if(linux_target.${preset}.ships STREQUAL "yes")
    presets_entries(entries "      " name "${preset}" configurePreset "${preset}")
    string(APPEND package "${package_separator}    {\n${entries}\n    }")
    set(package_separator ",\n")
  endif()
  set(separator ",\n")
endforeach()

# JSON has no comments, so the file says in a member of its own that it
# is made, and of what.
string(CONCAT text [=[
{
  "vendor": {
    "sequence-listing": {
      "generated-by": "cmake -P cmake/presets.cmake",
      "from": "cmake/presets/targets.txt"
    }
  },
  "version": 6,
  "include": [
    "base.json"
  ],
  "configurePresets": [
]=] "${configure}\n  ],\n  \"buildPresets\": [\n${build}\n  ],\n"
    "  \"testPresets\": [\n${test}\n  ],\n  \"workflowPresets\": [\n${workflow}\n  ],\n"
    "  \"packagePresets\": [\n${package}\n  ]\n}\n")

if(NOT CHECK)
  file(WRITE "${output}" "${text}")
  return()
endif()

if(NOT EXISTS "${output}")
  message(FATAL_ERROR "${output} is missing; cmake -P cmake/presets.cmake writes it")
endif()
file(READ "${output}" written)
if(written STREQUAL text)
  return()
endif()
# The first line that differs, found a line at a time, since a line of
# JSON with a bracket would not split as a CMake list.
set(number 1)
while(TRUE)
  string(FIND "${written}" "\n" end)
  string(FIND "${text}" "\n" wanted_end)
  string(SUBSTRING "${written}" 0 ${end} line)
  string(SUBSTRING "${text}" 0 ${wanted_end} wanted)
  if(NOT line STREQUAL wanted OR end EQUAL -1 OR wanted_end EQUAL -1)
    break()
  endif()
  math(EXPR end "${end} + 1")
  math(EXPR wanted_end "${wanted_end} + 1")
  string(SUBSTRING "${written}" ${end} -1 written)
  string(SUBSTRING "${text}" ${wanted_end} -1 text)
  math(EXPR number "${number} + 1")
endwhile()
message(FATAL_ERROR "${output} is not what cmake/presets.cmake makes of "
    "cmake/presets/targets.txt: "
    "its line ${number} is\n  ${line}\nwhere the table makes it\n  ${wanted}\n"
    "Run cmake -P cmake/presets.cmake to write it again, and commit it with the table.")
