# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

include(GNUInstallDirs)

# debian/control and debian/changelog name the default too, which a test
# checks; a release rewrites them with the maintainer that it names.
set(sequence_listing_maintainer_default "sequence-listing developers <maintainers@sequence-listing.invalid>")
set(SEQUENCE_LISTING_MAINTAINER "${sequence_listing_maintainer_default}" CACHE STRING
    "Maintainer named in the packages")
# A distribution whose packages carry the licence in a file of their own,
# as Debian's copyright file does, has no use for another in the doc folder.
option(SEQUENCE_LISTING_INSTALL_LICENSE "Install LICENSE into the documentation folder" ON)
option(SEQUENCE_LISTING_RPM "Make an RPM of the program beside its .tar.gz" OFF)
set(SEQUENCE_LISTING_URL "https://sequence-listing.invalid/" CACHE STRING
    "The project's home page, named in the packages")
set(SEQUENCE_LISTING_AUTHORS "The sequence-listing developers")
set(SEQUENCE_LISTING_COPYRIGHT "2026 ${SEQUENCE_LISTING_AUTHORS}")

# The licence that travels with the program, with its copyright line
# filled in.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt")
file(READ "${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt" licence)
string(REPLACE "<year> <copyright holders>" "${SEQUENCE_LISTING_COPYRIGHT}" licence "${licence}")
file(WRITE "${PROJECT_BINARY_DIR}/LICENSE" "${licence}")

# The manual page names the program's version in its header and footer.
set(manual_page "${PROJECT_BINARY_DIR}/sequence-listing.1")
configure_file(doc/sequence-listing.1 "${manual_page}" @ONLY)

# The README that the packages carry points to the source's doc/ pages,
# which no package holds, as text rather than as links.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/README.md")
file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
string(REGEX REPLACE "\\[([^]]*)\\]\\(([^):#]+)(#[^)]*)?\\)" "`\\2` in the source tarball" readme "${readme}")
set(packaged_readme "${PROJECT_BINARY_DIR}/README.md")
file(WRITE "${packaged_readme}" "${readme}")

# A static program carries the C runtime's own code, and the runtime's
# licence asks that the program's documentation reproduce its notice:
# musl's MIT licence, the ZPL-2.1 and others of mingw-w64's runtime, and
# wasi-libc's MIT, BSD and others.
# Debian's copyright file for the runtime holds them all.  glibc, linked
# dynamically, and GCC's support library, under its runtime exception, ask
# for none.
set(runtime_notice_default "")
set(runtime_name runtime)
if(TARGET_LIBC STREQUAL "musl" AND SEQUENCE_LISTING_STATIC)
  set(runtime_name musl)
  set(runtime_notice_default /usr/share/doc/musl-dev/copyright)
elseif(MINGW AND SEQUENCE_LISTING_STATIC)
  set(runtime_name mingw-w64)
  set(runtime_notice_default /usr/share/doc/mingw-w64-common/copyright)
elseif(TARGET_LIBC STREQUAL "wasi-libc")
  # A WebAssembly module always holds its C library.
  set(runtime_name wasi-libc)
  set(runtime_notice_default /usr/share/doc/wasi-libc/copyright)
endif()
set(SEQUENCE_LISTING_RUNTIME_NOTICE "${runtime_notice_default}" CACHE FILEPATH
    "The copyright notice of the C runtime linked into the program, shipped beside it")
set(runtime_notice "")
if(SEQUENCE_LISTING_RUNTIME_NOTICE AND EXISTS "${SEQUENCE_LISTING_RUNTIME_NOTICE}")
  set(runtime_notice "${PROJECT_BINARY_DIR}/COPYRIGHT.${runtime_name}")
  configure_file("${SEQUENCE_LISTING_RUNTIME_NOTICE}" "${runtime_notice}" COPYONLY)
elseif(SEQUENCE_LISTING_RUNTIME_NOTICE STREQUAL runtime_notice_default AND runtime_notice_default)
  # Elsewhere than on Debian the runtime's notice lies elsewhere.
  message(WARNING "The program links ${runtime_name} statically, whose notice should ship "
      "with it, and ${runtime_notice_default} is not there: set SEQUENCE_LISTING_RUNTIME_NOTICE "
      "to the runtime's copyright file, or the install will lack it")
elseif(SEQUENCE_LISTING_RUNTIME_NOTICE)
  message(FATAL_ERROR "SEQUENCE_LISTING_RUNTIME_NOTICE names ${SEQUENCE_LISTING_RUNTIME_NOTICE}, "
      "which is not there")
endif()

# The documentation goes to this project's own folder, also where a parent
# project's GNUInstallDirs has named the folder for its own.
if(PROJECT_IS_TOP_LEVEL)
  set(docdir "${CMAKE_INSTALL_DOCDIR}")
else()
  set(docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
endif()

# A Windows or WebAssembly download is a folder to unpack anywhere: the
# program, its README and its licences side by side.  Elsewhere the usual
# tree, with the manual page.
if(WIN32 OR TARGET_LIBC STREQUAL "wasi-libc")
  set(program_destination .)
  set(notices_destination .)
  install(TARGETS sequence-listing RUNTIME DESTINATION .)
  install(FILES "${packaged_readme}" "${PROJECT_BINARY_DIR}/LICENSE" ${runtime_notice} DESTINATION .)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
  else()
    # Beside the module, the runner that runs it under node, which npm
    # installs as the command, and a page that runs it in a browser.  The
    # npm package holds the same files but the page, and CPack's External
    # generator has cmake/npm-package.cmake make it from the staged tree.
    install(PROGRAMS src/sequence-listing.mjs DESTINATION .)
    install(FILES src/index.html DESTINATION .)
    set(CPACK_GENERATOR TGZ External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${PROJECT_SOURCE_DIR}/cmake/npm-package.cmake")
  endif()
else()
  set(program_destination "${CMAKE_INSTALL_BINDIR}")
  set(notices_destination "${docdir}")
  install(TARGETS sequence-listing RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${manual_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set(installed_licence "")
  if(SEQUENCE_LISTING_INSTALL_LICENSE)
    set(installed_licence "${PROJECT_BINARY_DIR}/LICENSE")
  endif()
  install(FILES "${packaged_readme}" ${installed_licence} ${runtime_notice} DESTINATION "${docdir}")
  set(CPACK_GENERATOR TGZ)
  if(SEQUENCE_LISTING_RPM)
    list(APPEND CPACK_GENERATOR RPM)
    if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE)
      set(CPACK_RPM_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
    endif()
  endif()
endif()

# Packages are made for this project alone, not for one that includes it.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
  set(CPACK_PACKAGE_VENDOR "${SEQUENCE_LISTING_AUTHORS}")
  set(CPACK_PACKAGE_CONTACT "${SEQUENCE_LISTING_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION
      "sequence-listing writes the first 200 values of a fixed linear\n"
      "congruential sequence (seed 3, multiplier 71, increment 19, modulus 256)\n"
      "to standard output, the same bytes on every run, and exits with status 1.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
  set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_BINARY_DIR}/LICENSE")
  set(CPACK_STRIP_FILES OFF)

  # The RPM installs under /usr, as a distribution's packages do, and is
  # not relocatable; its manual page is compressed.  Its header holds no
  # host name and no time but SOURCE_DATE_EPOCH, its payload is gzip,
  # which every rpm reads, and its folders are 0755 whatever the builder's
  # umask.
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/canonical-package.cmake")
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
  set(CPACK_RPM_PACKAGE_URL "${SEQUENCE_LISTING_URL}")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_COMPRESSION_TYPE gzip)
  # rpmbuild's own compressing of manual pages is a bash script that
  # Debian's /bin/sh cannot run, so the package compresses its own.
  set(CPACK_RPM_SPEC_INSTALL_POST
      "gzip -9n '%{buildroot}/usr/${CMAKE_INSTALL_MANDIR}/man1/sequence-listing.1'")
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
  set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define packager ${SEQUENCE_LISTING_MAINTAINER}\n%define _buildhost reproducible\n"
      "%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1\n"
      "%define _build_id_links none")
  string(JOIN "" CPACK_RPM_SPEC_MORE_DEFINE ${CPACK_RPM_SPEC_MORE_DEFINE})
  if(SEQUENCE_LISTING_RPM)
    include(cmake/changelog.cmake)
    changelog_write(rpm "${PROJECT_BINARY_DIR}/rpm-changelog")
    set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/rpm-changelog")
  endif()

  include(cmake/facts.cmake)
  include(CPack)
  # The source release is tools/release.sh's tarball of the commit's files.
  # CPack's would pack whatever lies in the folder, so it is not offered:
  # without its configuration there is no package_source target.
  file(REMOVE "${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake")
endif()
