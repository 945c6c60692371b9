# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack's External generator in a WASI build, once the install tree
# is staged: makes the npm package of the module and its runner,
# NAME-VERSION-npm.tgz.  It holds, in npm's one top folder, package/, every
# file that the WASI archive holds but the browser's page, and
# package.json, made from cmake/package.json.in with the name, version and
# home page that facts.json holds.  It is packed as the release packs every
# archive, so that its bytes depend on what it holds alone: entries sorted,
# owned by root, dated by the source, folders and programs 0755 and other
# files 0644, and gzip without a name or time.

include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")

file(READ "${CPACK_SEQUENCE_LISTING_FACTS}" facts)
foreach(fact name version url source_date_epoch licenses)
  string(JSON "${fact}" ERROR_VARIABLE missing GET "${facts}" "${fact}")
  if(missing)
    message(FATAL_ERROR "${CPACK_SEQUENCE_LISTING_FACTS} holds no ${fact}: ${missing}")
  endif()
endforeach()
# A source that knows no date of its own is dated by the builder's
# SOURCE_DATE_EPOCH, or else by the time now, which it says.
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    string(TIMESTAMP source_date_epoch "%s" UTC)
    message(WARNING "Neither the source nor SOURCE_DATE_EPOCH names the source's date: "
        "the npm package's files are dated now, and its bytes differ from build to build")
  endif()
endif()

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

find_program(tar NAMES tar REQUIRED)
find_program(gzip NAMES gzip REQUIRED)
set(tarball "${CPACK_TOPLEVEL_DIRECTORY}/${name}-${version}-npm.tgz")
execute_process(
    COMMAND "${tar}" -C "${CPACK_TOPLEVEL_DIRECTORY}/npm" --sort=name --format=gnu
    "--mtime=@${source_date_epoch}" --owner=root:0 --group=root:0 --mode=u=rwX,go=rX
    -cf - -- package
    COMMAND "${gzip}" -9n
    OUTPUT_FILE "${tarball}"
    RESULTS_VARIABLE statuses
)
if(NOT statuses STREQUAL "0;0")
  message(FATAL_ERROR "tar and gzip could not pack ${tarball}: their statuses were ${statuses}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${tarball}")
