# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack after each generator: adds the files that it made, where
# CPack puts them, to the build's facts.json, under the generator's name.
file(READ "${CPACK_SEQUENCE_LISTING_FACTS}" facts)
set(files "")
# The External generator's own file, a description of the install in
# JSON that names the build's paths, is no package.
if(CPACK_GENERATOR STREQUAL "External")
  list(FILTER CPACK_PACKAGE_FILES EXCLUDE REGEX "\\.json$")
endif()
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${file}" NAME)
  string(REPLACE "\\" "\\\\" path "${CPACK_PACKAGE_DIRECTORY}/${name}")
  string(REPLACE "\"" "\\\"" path "${path}")
  list(APPEND files "\"${path}\"")
endforeach()
list(JOIN files ", " files)
string(JSON facts SET "${facts}" packages "${CPACK_GENERATOR}" "[${files}]")
file(WRITE "${CPACK_SEQUENCE_LISTING_FACTS}" "${facts}\n")
