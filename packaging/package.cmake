# The Debian packages, made from the same build with `cpack -G DEB` (in the
# build directory), one per install component:
#
#   tovel_<release>_<arch>.deb         the program, its window module (the one
#       file that links Qt), the manual page, the desktop entry, the icons,
#       the metainfo file and the completion (component "program"), its
#       run-time dependencies found by dpkg-shlibdeps in every one of its ELF
#       files;
#   libtovel-dev_<release>_<arch>.deb  the engine for other programs: its
#       headers in /usr/include/tovel, the static library, the CMake package
#       and the pkg-config file (component "dev").
#
# The shared engine library (component "engine") is installed by cmake
# --install but not packaged: Debian would want a runtime package of its own
# for it. The build should be configured with CMAKE_INSTALL_PREFIX=/usr (the
# release preset does). The packages' version is the program's,
# TOVEL_VERSION_TEXT.
set(TOVEL_PACKAGE_MAINTAINER "Tovel maintainers <maintainers@tovel.example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tovel)
set(CPACK_PACKAGE_VERSION "${TOVEL_VERSION_TEXT}")
set(CPACK_PACKAGE_VENDOR "Tovel")
set(CPACK_PACKAGE_CONTACT "${TOVEL_PACKAGE_MAINTAINER}")
# Each package's summary is the first line of its description (a summary
# for all, CPACK_PACKAGE_DESCRIPTION_SUMMARY, would stand above both).
set(TOVEL_PACKAGE_SUMMARY "file sort utility for fixed-length records and text lines")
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
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "${TOVEL_PACKAGE_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
if(TOVEL_MPI)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_PACKAGE_SOURCE tovel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tovel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtovel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
  "sort engine of the Tovel file sort utility (development files)\n"
  "Tovel sorts files of fixed-length records and text files of lines by up to\n"
  "six keys. This package lets a C++20 program run the same sort: the header\n"
  "<tovel/run_sort.h>, the static library libtovel-engine.a, the CMake package\n"
  "(find_package(Tovel) gives Tovel::engine) and the pkg-config file\n"
  "tovel-engine.")
set(CPACK_DEBIAN_MPI_PACKAGE_NAME tovel-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_SECTION utils)
# The same release of tovel: rank 0 runs its shell and engine code, and the
# two must give the same output and report. mpirun, which starts the ranks,
# comes with openmpi-bin; the libraries are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "tovel (= ${TOVEL_VERSION_TEXT}), openmpi-bin")
string(CONCAT CPACK_DEBIAN_MPI_DESCRIPTION
  "file sort utility across the hosts of a cluster (Open MPI)\n"
  "Tovel sorts files of fixed-length records and text files of lines by up to\n"
  "six keys. tovel-mpi runs the same sort across the ranks of an MPI job\n"
  "started by mpirun, each rank reading, sorting and writing its share, and\n"
  "writes the same output and statistics report as tovel, byte for byte. The\n"
  "input, the output's directory and the parameter files must be on a file\n"
  "system that every host shares.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVEL_PACKAGE_MAINTAINER}")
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
