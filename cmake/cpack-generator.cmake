# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# What differs between the packages that cpack makes from one build: an
# archive unpacks anywhere, while an RPM installs under /usr.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_RELOCATABLE OFF)
endif()
