# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Run by CPack after each generator: adds the files that it made, where
# CPack puts them, to the build's facts.json, under the generator's name.
include("${CMAKE_CURRENT_LIST_DIR}/json.cmake")

file(READ "${CPACK_SEQUENCE_LISTING_FACTS}" facts)
# The External generator's own file, a description of the install in
# JSON that names the build's paths, is no package.
if(CPACK_GENERATOR STREQUAL "External")
  list(FILTER CPACK_PACKAGE_FILES EXCLUDE REGEX "\\.json$")
endif()
list(TRANSFORM CPACK_PACKAGE_FILES REPLACE ".*/" "${CPACK_PACKAGE_DIRECTORY}/" OUTPUT_VARIABLE files)
json_array(files ${files})
string(JSON facts SET "${facts}" packages "${CPACK_GENERATOR}" "${files}")
file(WRITE "${CPACK_SEQUENCE_LISTING_FACTS}" "${facts}\n")
