include(GNUInstallDirs)

# A Windows download is a folder to unpack anywhere: the program and its
# README side by side.  Elsewhere the usual tree, with the manual page.
if(WIN32)
  install(TARGETS sequence-listing RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS sequence-listing RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES doc/sequence-listing.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  set(CPACK_GENERATOR TGZ DEB)
endif()

# Packages are made for this project alone, not for one that includes it.
if(PROJECT_IS_TOP_LEVEL)
  set(SEQUENCE_LISTING_MAINTAINER "sequence-listing developers <maintainers@sequence-listing.invalid>"
      CACHE STRING "Maintainer named in the packages")

  set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
  set(CPACK_PACKAGE_VENDOR "sequence-listing developers")
  set(CPACK_PACKAGE_CONTACT "${SEQUENCE_LISTING_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION
      "sequence-listing writes the first 200 values of a fixed linear\n"
      "congruential sequence (seed 3, multiplier 71, increment 19, modulus 256)\n"
      "to standard output, the same bytes on every run, and exits with status 1.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A static program depends on nothing; a dynamic one on what it links.
  if(NOT SEQUENCE_LISTING_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()

  include(CPack)
endif()
