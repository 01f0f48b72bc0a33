# Run by cpack after the install into its staging directory and before the
# package is made: what a Debian package holds beyond `cmake --install`. The
# manual page and the changelog compressed the Debian way (gzip -9, no name
# or time stamp), and the copyright file, in usr/share/doc/tovel.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${root}/usr")
  # The DEB generator stages below a directory of its own.
  file(GLOB_RECURSE found LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr")
  list(FILTER found INCLUDE REGEX "/usr$")
  list(GET found 0 usr)
  get_filename_component(root "${usr}" DIRECTORY)
endif()
set(doc "${root}/usr/share/doc/tovel")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_TOVEL_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_TOVEL_PACKAGING_DIR}/changelog" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(file "${doc}/changelog" "${root}/usr/share/man/man1/tovel.1")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
