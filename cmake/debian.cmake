# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What Debian policy asks of a package besides the program: the manual
# page compressed with gzip -9n, a machine-readable copyright file, and a
# changelog in Debian's format, which is made from CHANGELOG.md so that the
# two never tell different stories.  They are made at configure time, and
# made again when their sources change.

find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${debian_dir}")
set_property(
    DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
)

# -n leaves the file's name and time out, so every configure gives the
# same bytes.
function(debian_gzip source target)
  execute_process(
      COMMAND "${GZIP_EXECUTABLE}" -9n -c "${source}"
      OUTPUT_FILE "${target}" COMMAND_ERROR_IS_FATAL ANY
  )
endfunction()

# A date as a Debian changelog gives it (RFC 5322), at midnight UTC.  The
# day of the week comes from Sakamoto's method.
function(debian_date year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET offsets ${month_index} offset)
  list(GET months ${month_index} month_name)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekdays ${weekday} weekday)
  set(${out} "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Each "## VERSION - YYYY-MM-DD" section becomes an entry, and each of its
# "- " items a "* " item.
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" changelog_lines)
set(changelog "")
set(trailer "")
set(newest_version "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    if(newest_version STREQUAL "")
      set(newest_version "${CMAKE_MATCH_1}")
    endif()
    string(APPEND changelog "${trailer}${PROJECT_NAME} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    debian_date("${CMAKE_MATCH_2}" ${month} ${day} date)
    set(trailer "\n -- ${SEQUENCE_LISTING_MAINTAINER}  ${date}\n\n")
  elseif(NOT trailer STREQUAL "" AND line MATCHES "^- (.*)")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(NOT trailer STREQUAL "" AND line MATCHES "^  (.*)")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md has no section for version ${PROJECT_VERSION} "
      "at its top (its newest is '${newest_version}')")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}${trailer}")
file(WRITE "${debian_dir}/changelog" "${changelog}")
debian_gzip("${debian_dir}/changelog" "${debian_dir}/changelog.gz")

# The copyright file carries the licence's own text, that install.cmake
# has read, without its copyright line: each line indented and each blank
# line a lone full stop.
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(
    WRITE "${debian_dir}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${SEQUENCE_LISTING_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${SEQUENCE_LISTING_COPYRIGHT}\n"
    "License: MIT\n"
    "\n"
    "License: MIT\n"
    " ${licence}\n"
)

debian_gzip("${manual_page}" "${debian_dir}/sequence-listing.1.gz")
