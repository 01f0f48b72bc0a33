# Run by cpack after the install into its staging directory and before the
# packages are made: what a Debian package holds beyond `cmake --install`.
# Each package gets the copyright file and the compressed changelog in
# usr/share/doc/<package>; the manual pages are compressed the
# Debian way (gzip -9, no name or time stamp), and a static library stripped
# of what only a debugger reads.
set(packages program tovel dev libtovel-dev mpi tovel-mpi)
# The DEB generator stages each component below a directory of its own.
file(GLOB_RECURSE found LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr")
list(FILTER found INCLUDE REGEX "/usr$")
if(IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
  list(APPEND found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
endif()
foreach(usr ${found})
  get_filename_component(root "${usr}" DIRECTORY)
  get_filename_component(component "${root}" NAME)
  list(FIND packages "${component}" at)
  if(at LESS 0)
    set(package tovel) # one package, no components
  else()
    math(EXPR at "${at} + 1")
    list(GET packages ${at} package)
  endif()
  set(doc "${usr}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${CPACK_TOVEL_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY "${CPACK_TOVEL_PACKAGING_DIR}/changelog" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(compress "${doc}/changelog")
  foreach(page tovel.1 tovel-mpi.1)
    if(EXISTS "${usr}/share/man/man1/${page}")
      list(APPEND compress "${usr}/share/man/man1/${page}")
    endif()
  endforeach()
  # A static library is stripped the Debian way: its debugging sections and
  # the compiler's notes go, its symbols stay (cpack strips only programs
  # and shared objects).
  file(GLOB_RECURSE archives "${usr}/lib/*.a")
  foreach(archive ${archives})
    execute_process(COMMAND strip --strip-debug --remove-section=.comment --remove-section=.note
                            --enable-deterministic-archives "${archive}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip ${archive} failed")
    endif()
  endforeach()
  foreach(file ${compress})
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${file} failed")
    endif()
  endforeach()
endforeach()
