# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack's External generator in a WASI build, once the install tree
# is staged: makes the npm package of the module and its runner,
# NAME-VERSION-npm.tgz.  It holds, in npm's one top folder, package/, every
# file that the WASI archive holds but the browser's page, with the
# package's own README, doc/npm-README.md, in place of the project's, and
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
list(REMOVE_ITEM staged index.html README.md)
foreach(file IN LISTS staged)
  get_filename_component(folder "${package}/${file}" DIRECTORY)
  file(COPY "${CPACK_TEMPORARY_DIRECTORY}/${file}" DESTINATION "${folder}")
endforeach()
set(shipped ${staged} README.md)
list(SORT shipped)
set(npm_files "")
foreach(file IN LISTS shipped)
  json_text(file "${file}")
  list(APPEND npm_files "\"${file}\"")
endforeach()

# The registry shows a package's README as its page, and npm's users come
# to it with npm's commands in mind, not with the project's archives: so
# the package carries a README of its own, short, which leads with them.
# Its source in doc/ names the package's file with VERSION, as the docs
# do, and the home page as @url@; a build that names no home page leaves
# that line out.  The licence comment that opens it is for the source
# tree's REUSE, not for the package's readers.
set(readme_source "${CMAKE_CURRENT_LIST_DIR}/../doc/npm-README.md")
file(READ "${readme_source}" readme)
string(FIND "${readme}" "-->\n\n" comment_end)
if(NOT readme MATCHES "^<!--" OR comment_end EQUAL -1)
  message(FATAL_ERROR "${readme_source} does not begin with its licence comment")
endif()
math(EXPR comment_end "${comment_end} + 5")
string(SUBSTRING "${readme}" "${comment_end}" -1 readme)
string(REPLACE "${name}-VERSION-" "${name}-${version}-" readme "${readme}")
if(url STREQUAL "")
  string(REGEX REPLACE "[^\n]*@url@[^\n]*\n" "" readme "${readme}")
endif()
string(REPLACE "@url@" "${url}" readme "${readme}")
file(WRITE "${package}/README.md" "${readme}")

list(JOIN npm_files ", " npm_files)
json_text(npm_name "${name}")
json_text(npm_version "${version}")
json_text(npm_description "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
json_text(npm_homepage "${url}")
# What the module holds: ours, and wasi-libc's and the compiler's code.
json_text(npm_license "${licenses}")
# A build that names no home page gives package.json none, rather than an
# empty one.
file(READ "${CMAKE_CURRENT_LIST_DIR}/package.json.in" manifest)
if(url STREQUAL "")
  string(REGEX REPLACE "[^\n]*@npm_homepage@[^\n]*\n" "" manifest "${manifest}")
endif()
string(CONFIGURE "${manifest}" manifest @ONLY)
file(WRITE "${package}/package.json" "${manifest}")

set(tarball "${CPACK_TOPLEVEL_DIRECTORY}/${name}-${version}-npm.tgz")
canonical_tar("${CPACK_TOPLEVEL_DIRECTORY}/npm" package "${tarball}" "${source_date_epoch}")
set(CPACK_EXTERNAL_BUILT_PACKAGES "${tarball}")
