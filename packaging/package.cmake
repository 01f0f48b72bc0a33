# The Debian package, made from the same build with `cpack -G DEB` (in the
# build directory): tovel_<release>_<arch>.deb with the program, its window
# module (the one file that links Qt), the manual page, the desktop entry,
# the icons, the metainfo file and the completion, its run-time dependencies
# found by dpkg-shlibdeps in every one of its ELF files. The build should be
# configured with CMAKE_INSTALL_PREFIX=/usr (the release preset does). The
# package's version is the program's, TOVEL_VERSION_TEXT.
set(TOVEL_PACKAGE_MAINTAINER "Tovel maintainers <maintainers@tovel.example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tovel)
set(CPACK_PACKAGE_VERSION "${TOVEL_VERSION_TEXT}")
set(CPACK_PACKAGE_VENDOR "Tovel")
set(CPACK_PACKAGE_CONTACT "${TOVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file sort utility for fixed-length records and text lines")
# Lines of at most 80 characters, as dpkg shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tovel sorts files of fixed-length records and text files of lines by up to\n"
  "six keys, each of them character, ASCII, signed or unsigned integer or\n"
  "floating point, ascending or descending. The input file is never changed.\n"
  "\n"
  "Sort parameters are entered in a small window or given as options, checked\n"
  "before a sort runs and kept in parameter files, so that a saved sort runs\n"
  "again unattended from cron or a script. A statistics report tells what was\n"
  "sorted and how.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The copyright file and the compressed changelog and manual page; the
# changelog's newest entry names the version.
configure_file(packaging/changelog "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
configure_file(packaging/copyright "${PROJECT_BINARY_DIR}/packaging/copyright" COPYONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/deb_files.cmake")
# Handed to the script through the generated CPack configuration.
set(CPACK_TOVEL_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")

set(CPACK_GENERATOR DEB)
include(CPack)
