# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack after its archive generators: writes each .tar.gz and .zip
# that it made again, in place, in a form whose bytes depend on what it
# holds alone, so that the file that the build's facts name is the file
# that ships and the file that the package tests check.  Entries are
# sorted by name, owned by root, dated by the source, folders and programs
# 0755 and other files 0644; gzip keeps no name or time, and zip no extra
# fields.  Each archive holds one folder at its top, as CPack makes it.
include("${CMAKE_CURRENT_LIST_DIR}/canonical.cmake")

if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
file(READ "${CPACK_SEQUENCE_LISTING_FACTS}" facts)
package_date(date "${facts}")

# run(COMMAND...): the command, which must succeed, in the unpacked folder.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${unpacked}" RESULTS_VARIABLE statuses)
  foreach(status IN LISTS statuses)
    if(NOT status STREQUAL "0")
      list(JOIN ARGN " " command)
      message(FATAL_ERROR "'${command}' failed, with statuses ${statuses}")
    endif()
  endforeach()
endfunction()

if(CPACK_GENERATOR STREQUAL "TGZ")
  set(tools tar gzip)
else()
  set(tools zip unzip strip-nondeterminism)
endif()
foreach(tool IN LISTS tools)
  string(MAKE_C_IDENTIFIER "${tool}" name)
  find_program("${name}" NAMES "${tool}" REQUIRED)
endforeach()
set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/canonical")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  if(CPACK_GENERATOR STREQUAL "TGZ")
    run("${tar}" -xzf "${package}")
  else()
    run("${unzip}" -q "${package}")
  endif()
  file(GLOB tops RELATIVE "${unpacked}" "${unpacked}/*" "${unpacked}/.*")
  list(LENGTH tops count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${package} holds ${count} entries at its top, not one folder: ${tops}")
  endif()
  file(REMOVE "${package}")
  if(CPACK_GENERATOR STREQUAL "TGZ")
    canonical_tar("${unpacked}" "${tops}" "${package}" "${date}")
  else()
    # zip takes the modes that the files have, and its times have no zone,
    # so strip-nondeterminism dates every entry, in UTC.
    run(chmod -R u=rwX,go=rX .)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${unpacked}" "${unpacked}/*")
    list(SORT entries)
    list(JOIN entries "\n" names)
    file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/canonical.names" "${names}\n")
    execute_process(
        COMMAND "${zip}" -q -X -9 -@ "${package}"
        WORKING_DIRECTORY "${unpacked}" INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/canonical.names"
        RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "zip could not pack ${package}: its status was ${status}")
    endif()
    run("${CMAKE_COMMAND}" -E env TZ=UTC "${strip_nondeterminism}" --type zip
        --timestamp "${date}" "${package}")
  endif()
  file(CHMOD "${package}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${unpacked}")
