# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Writing JSON from CMake, for the build's facts and the npm package's
# manifest.

# json_text VARIABLE TEXT: TEXT as it goes between the quotes of a JSON
# string.
function(json_text variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set("${variable}" "${text}" PARENT_SCOPE)
endfunction()

# json_string VARIABLE TEXT: TEXT as a JSON string, or null where it is
# empty.
function(json_string variable text)
  if(text STREQUAL "")
    set("${variable}" null PARENT_SCOPE)
  else()
    json_text(text "${text}")
    set("${variable}" "\"${text}\"" PARENT_SCOPE)
  endif()
endfunction()

# json_array VARIABLE ITEM...: the items as a JSON array of strings.
function(json_array variable)
  set(items "")
  foreach(item IN LISTS ARGN)
    json_string(item "${item}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " items)
  set("${variable}" "[${items}]" PARENT_SCOPE)
endfunction()
