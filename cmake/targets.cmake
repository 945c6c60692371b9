# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Reads the table of Linux targets, cmake/presets/targets.txt, for the
# toolchain file and for the script that writes the presets.

# The function keeps the policies of its definition, whoever includes it.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# linux_targets(): sets linux_targets to the table's presets, in its order,
# and linux_target.PRESET.COLUMN to each row's value of each column, by the
# names of its header, the last of which takes the rest of the line.  A
# table that a reader could take wrongly stops CMake, naming its line.
function(linux_targets)
  set(table "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/presets/targets.txt")
  file(READ "${table}" text)
  set(columns "")
  set(presets "")
  set(number 0)
  # A line at a time, since a semicolon or a bracket in a comment would
  # split the text otherwise than at its lines as a CMake list.
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} line)
    if(end EQUAL -1)
      set(text "")
    else()
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    math(EXPR number "${number} + 1")
    set(where "${table}:${number}")
    if(NOT line MATCHES "^[ \t]*#" AND line MATCHES "[][;]")
      message(FATAL_ERROR "${where}: a row with a semicolon or a bracket, which CMake cannot read")
    endif()
    if(line MATCHES "^[ \t]*#")
      if(line MATCHES "^#[ \t]+preset[ \t]")
        string(REGEX MATCHALL "[^ \t]+" columns "${line}")
        list(REMOVE_AT columns 0)
      endif()
      continue()
    endif()
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    if(words STREQUAL "")
      continue()
    endif()
    if(columns STREQUAL "")
      message(FATAL_ERROR "${where}: a row before the header that names the columns")
    endif()
    list(LENGTH columns count)
    list(LENGTH words given)
    if(given LESS count)
      message(FATAL_ERROR "${where}: ${given} fields, fewer than the ${count} columns")
    endif()

    # Each column but the last is a word; the last is what is left.
    set(rest "${line}")
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      list(GET columns ${index} column)
      if(index EQUAL last)
        string(STRIP "${rest}" value)
      else()
        list(GET words ${index} value)
        string(REGEX MATCH "^[ \t]*[^ \t]+[ \t]+(.*)$" rest "${rest}")
        set(rest "${CMAKE_MATCH_1}")
      endif()
      set("row.${column}" "${value}")
    endforeach()

    foreach(column IN ITEMS preset triplet libc glibc debian musl rpm oci qemu cpu ships what)
      if(NOT column IN_LIST columns)
        message(FATAL_ERROR "${table}: its header names no column ${column}")
      endif()
    endforeach()
    set(preset "${row.preset}")
    if(NOT preset MATCHES "^linux-[a-z0-9_]+$")
      message(FATAL_ERROR "${where}: '${preset}' is no preset's name of the form linux-NAME")
    endif()
    if(preset IN_LIST presets)
      message(FATAL_ERROR "${where}: a second row for ${preset}")
    endif()
    if(row.libc STREQUAL "musl")
      if(NOT row.glibc STREQUAL "-")
        message(FATAL_ERROR "${where}: a musl target with a glibc column of '${row.glibc}', not -")
      endif()
    elseif(row.libc STREQUAL "glibc")
      if(NOT row.glibc MATCHES "^[0-9]+\\.[0-9]+$")
        message(FATAL_ERROR "${where}: the glibc column is '${row.glibc}', not a version such as 2.34")
      endif()
      # A dynamically linked program needs a system beneath it, and an
      # image FROM scratch has none.
      if(NOT row.oci STREQUAL "-")
        message(FATAL_ERROR "${where}: a glibc target with the OCI platform ${row.oci}")
      endif()
    else()
      message(FATAL_ERROR "${where}: the libc column is '${row.libc}', not musl or glibc")
    endif()
    if(NOT row.ships MATCHES "^(yes|no)$")
      message(FATAL_ERROR "${where}: the ships column is '${row.ships}', not yes or no")
    endif()
    # The toolchain file takes the names of an architecture by the
    # triplet, so targets of one triplet must give the same.
    foreach(other IN LISTS presets)
      if("${linux_target.${other}.triplet}" STREQUAL row.triplet)
        foreach(column IN ITEMS debian musl qemu cpu)
          if(NOT "${linux_target.${other}.${column}}" STREQUAL "${row.${column}}")
            message(FATAL_ERROR "${where}: ${preset} gives the ${column} column of "
                "${row.triplet} as ${row.${column}}, but ${other} as "
                "${linux_target.${other}.${column}}")
          endif()
        endforeach()
      endif()
    endforeach()

    list(APPEND presets "${preset}")
    foreach(column IN LISTS columns)
      set("linux_target.${preset}.${column}" "${row.${column}}")
      set("linux_target.${preset}.${column}" "${row.${column}}" PARENT_SCOPE)
    endforeach()
  endwhile()
  if(presets STREQUAL "")
    message(FATAL_ERROR "${table} has no row")
  endif()
  set(linux_targets "${presets}" PARENT_SCOPE)
endfunction()
cmake_policy(POP)
