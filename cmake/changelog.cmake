# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# The packages' changelogs are made from CHANGELOG.md, so that they never
# tell a different story: each "## VERSION - YYYY-MM-DD" section becomes an
# entry, and each of its "- " items an item, in Debian's format or RPM's.
# CHANGELOG.md's newest section must be the project's version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md")

# The day of the week and the month's name of a date, the day of the week
# by Sakamoto's method.
function(changelog_date year month day weekday_out month_out)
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
  set(${weekday_out} "${weekday}" PARENT_SCOPE)
  set(${month_out} "${month_name}" PARENT_SCOPE)
endfunction()

# changelog_write(deb|rpm FILE [MAINTAINER NAME] [REVISION N] [DISTRIBUTION D]):
# the changelog in that format, its entries signed by NAME, or by
# SEQUENCE_LISTING_MAINTAINER where none is named.  In Debian's format each
# version has the Debian revision N, where one is given, and the newest
# entry the distribution D, unstable where none is given, as the older
# ones have.
function(changelog_write style file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "MAINTAINER;REVISION;DISTRIBUTION" "")
  set(maintainer "${SEQUENCE_LISTING_MAINTAINER}")
  if(DEFINED arg_MAINTAINER)
    set(maintainer "${arg_MAINTAINER}")
  endif()
  set(revision "")
  set(newest_distribution unstable)
  if(DEFINED arg_DISTRIBUTION)
    set(newest_distribution "${arg_DISTRIBUTION}")
  endif()
  if(DEFINED arg_REVISION)
    set(revision "-${arg_REVISION}")
  endif()
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" lines)
  set(changelog "")
  set(trailer "")
  set(newest_version "")
  if(style STREQUAL "deb")
    set(item "  * ")
    set(continued "    ")
  else()
    set(item "- ")
    set(continued "  ")
  endif()
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(version "${CMAKE_MATCH_1}")
      set(year "${CMAKE_MATCH_2}")
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      set(distribution unstable)
      if(newest_version STREQUAL "")
        set(newest_version "${version}")
        set(distribution "${newest_distribution}")
      endif()
      changelog_date(${year} ${month} ${day} weekday month_name)
      if(style STREQUAL "deb")
        # RFC 5322, at midnight UTC.
        string(APPEND changelog "${trailer}${PROJECT_NAME} (${version}${revision}) ${distribution}; urgency=medium\n\n")
        set(trailer "\n -- ${maintainer}  ${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
      else()
        string(APPEND changelog "${trailer}* ${weekday} ${month_name} ${day} ${year} "
            "${maintainer} - ${version}-1\n")
        set(trailer "\n")
      endif()
    elseif(NOT trailer STREQUAL "" AND line MATCHES "^- (.*)")
      string(APPEND changelog "${item}${CMAKE_MATCH_1}\n")
    elseif(NOT trailer STREQUAL "" AND line MATCHES "^  (.*)")
      string(APPEND changelog "${continued}${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT newest_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md has no section for version ${PROJECT_VERSION} "
        "at its top (its newest is '${newest_version}')")
  endif()
  if(style STREQUAL "deb")
    string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}${trailer}")
  endif()
  file(WRITE "${file}" "${changelog}")
endfunction()
