# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What Debian policy asks of a package besides the program: the manual
# page compressed with gzip -9n, a machine-readable copyright file, and a
# changelog in Debian's format, made from CHANGELOG.md.  They are made at
# configure time, and made again when their sources change.

find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${debian_dir}")

# -n leaves the file's name and time out, so every configure gives the
# same bytes.
function(debian_gzip source target)
  execute_process(
      COMMAND "${GZIP_EXECUTABLE}" -9n -c "${source}"
      OUTPUT_FILE "${target}" COMMAND_ERROR_IS_FATAL ANY
  )
endfunction()

include(cmake/changelog.cmake)
changelog_write(deb "${debian_dir}/changelog")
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
