# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# Writing JSON from CMake, for the build's facts and the npm package's
# manifest.

# json_text VARIABLE TEXT: TEXT as it goes between the quotes of a JSON
# string.  JSON takes no control character there as it is, so each is
# escaped: by its short escape where JSON has one, else as \u00XX.  A
# CMake string cannot hold NUL, so that one never comes.
function(json_text variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(ASCII 1 first)
  string(ASCII 31 last)
  if(text MATCHES "[${first}-${last}]")
    foreach(code RANGE 1 31)
      if(code EQUAL 8)
        set(escape "\\b")
      elseif(code EQUAL 9)
        set(escape "\\t")
      elseif(code EQUAL 10)
        set(escape "\\n")
      elseif(code EQUAL 12)
        set(escape "\\f")
      elseif(code EQUAL 13)
        set(escape "\\r")
      else()
        math(EXPR high "${code} / 16")
        math(EXPR low "${code} % 16")
        string(SUBSTRING "0123456789abcdef" "${low}" 1 low)
        set(escape "\\u00${high}${low}")
      endif()
      string(ASCII "${code}" character)
      string(REPLACE "${character}" "${escape}" text "${text}")
    endforeach()
  endif()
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
