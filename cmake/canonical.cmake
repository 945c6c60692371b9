# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# The canonical form of the packages that CPack makes, whose bytes depend
# on what they hold alone.

# package_date(VARIABLE FACTS): the date, in seconds since the epoch, that
# a package made by CPack dates its files by: the source's, as the build's
# facts.json holds it; for a source that knows no date of its own, the
# builder's SOURCE_DATE_EPOCH; else the time now, which it warns of, since
# the package's bytes then differ from build to build.
function(package_date variable facts)
  string(JSON date ERROR_VARIABLE missing GET "${facts}" source_date_epoch)
  if(missing)
    message(FATAL_ERROR "The build's facts hold no source_date_epoch: ${missing}")
  endif()
  if(NOT date MATCHES "^[0-9]+$")
    if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      set(date "$ENV{SOURCE_DATE_EPOCH}")
    else()
      string(TIMESTAMP date "%s" UTC)
      message(WARNING "Neither the source nor SOURCE_DATE_EPOCH names the source's date: "
          "the packages' files are dated now, and their bytes differ from build to build")
    endif()
  endif()
  set("${variable}" "${date}" PARENT_SCOPE)
endfunction()

# canonical_tar(FOLDER TOP PACKAGE DATE): TOP, a folder in FOLDER, packed
# into the .tar.gz PACKAGE in a form whose bytes depend on what it holds
# alone: entries sorted by name, owned by root, dated DATE, folders and
# programs 0755 and other files 0644, and gzip keeping no name or time.
function(canonical_tar folder top package date)
  find_program(tar NAMES tar REQUIRED)
  find_program(gzip NAMES gzip REQUIRED)
  execute_process(
      COMMAND "${tar}" --sort=name --format=gnu "--mtime=@${date}" --owner=root:0
      --group=root:0 --mode=u=rwX,go=rX -cf - -- "${top}"
      COMMAND "${gzip}" -9n
      WORKING_DIRECTORY "${folder}" OUTPUT_FILE "${package}" RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "tar and gzip could not pack ${package}: their statuses were ${statuses}")
  endif()
endfunction()
