# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack's External generator in a WASI build, once the install tree
# is staged: makes the npm package of the module and its runner,
# NAME-VERSION-npm.tgz.  It holds, in npm's one top folder, package/, every
# file that the WASI archive holds but the browser's page, and
# package.json, made from cmake/package.json.in with the name, version and
# home page that facts.json holds.  It is packed as CPack's archives are
# written again (cmake/canonical-package.cmake), so that its bytes depend
# on what it holds alone.

include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/canonical.cmake")

file(READ "${CPACK_SEQUENCE_LISTING_FACTS}" facts)
foreach(fact name version url licenses)
  string(JSON "${fact}" ERROR_VARIABLE missing GET "${facts}" "${fact}")
  if(missing)
    message(FATAL_ERROR "${CPACK_SEQUENCE_LISTING_FACTS} holds no ${fact}: ${missing}")
  endif()
endforeach()
package_date(source_date_epoch "${facts}")

set(package "${CPACK_TOPLEVEL_DIRECTORY}/npm/package")
file(REMOVE_RECURSE "${CPACK_TOPLEVEL_DIRECTORY}/npm")
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
list(REMOVE_ITEM staged index.html)
list(SORT staged)
set(npm_files "")
foreach(file IN LISTS staged)
  get_filename_component(folder "${package}/${file}" DIRECTORY)
  file(COPY "${CPACK_TEMPORARY_DIRECTORY}/${file}" DESTINATION "${folder}")
  json_text(file "${file}")
  list(APPEND npm_files "\"${file}\"")
endforeach()
list(JOIN npm_files ", " npm_files)
json_text(npm_name "${name}")
json_text(npm_version "${version}")
json_text(npm_description "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
json_text(npm_homepage "${url}")
# What the module holds: ours, and wasi-libc's and the compiler's code.
json_text(npm_license "${licenses}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/package.json.in" "${package}/package.json" @ONLY)

set(tarball "${CPACK_TOPLEVEL_DIRECTORY}/${name}-${version}-npm.tgz")
canonical_tar("${CPACK_TOPLEVEL_DIRECTORY}/npm" package "${tarball}" "${source_date_epoch}")
set(CPACK_EXTERNAL_BUILT_PACKAGES "${tarball}")
