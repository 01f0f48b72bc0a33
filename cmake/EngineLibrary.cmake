# The engine as a library for other programs: libtovel-engine, static and
# shared (with a SONAME), made from the objects of the engine and of what it
# links of ours, compiled once more as position-independent code so that the
# program's own objects stay as they are. Its public headers are run_sort.h
# and what it includes, gathered flat into include/tovel/ with their
# includes rewritten, so that a program writes #include <tovel/run_sort.h>.
# Installed with a CMake package (find_package(Tovel) gives Tovel::engine,
# and Tovel::engine_static) and a pkg-config file (tovel-engine).
#
# Components: "dev" holds the headers, the static library, the CMake and
# pkg-config files (the Debian package libtovel-dev); "engine" the shared
# library (not packaged for Debian, which would want a runtime package).
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

# The sources of target and of the static libraries of ours it links,
# depth first (the engine links only common/: its clock is its own).
function(tovel_library_sources target out)
  set(found ${${out}})
  get_target_property(directory ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${directory}/${source})
    endif()
    list(APPEND found ${source})
  endforeach()
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(TARGET ${link} AND link MATCHES "^tovel_")
      get_target_property(type ${link} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        tovel_library_sources(${link} found)
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(TOVEL_ENGINE_SOURCES "")
tovel_library_sources(tovel_engine TOVEL_ENGINE_SOURCES)
add_library(tovel_engine_objects OBJECT ${TOVEL_ENGINE_SOURCES})
target_include_directories(tovel_engine_objects PRIVATE ${PROJECT_SOURCE_DIR}
  ${PROJECT_BINARY_DIR}/generated)
set_target_properties(tovel_engine_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tovel_engine_objects PRIVATE Threads::Threads)
tovel_warnings(tovel_engine_objects)

# ---- Public headers ------------------------------------------------------------

# The closure of run_sort.h's includes of ours, by their quoted includes.
set(pending engine/run_sort.h)
set(TOVEL_PUBLIC_HEADERS "")
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST TOVEL_PUBLIC_HEADERS)
    continue()
  endif()
  list(APPEND TOVEL_PUBLIC_HEADERS ${header})
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^#include \"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()
set(TOVEL_PUBLIC_INCLUDE ${PROJECT_BINARY_DIR}/include)
set(names "")
foreach(header ${TOVEL_PUBLIC_HEADERS})
  get_filename_component(name ${header} NAME)
  if(name IN_LIST names)
    message(FATAL_ERROR "two public headers are named ${name}: include/tovel/ is flat")
  endif()
  list(APPEND names ${name})
  file(READ ${PROJECT_SOURCE_DIR}/${header} text)
  # "common/key_spec.h" -> "key_spec.h": beside the including header.
  string(REGEX REPLACE "#include \"[^\"/]+/([^\"/]+)\"" "#include \"\\1\"" text "${text}")
  file(CONFIGURE OUTPUT ${TOVEL_PUBLIC_INCLUDE}/tovel/${name} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
  list(APPEND TOVEL_PUBLIC_FILES ${TOVEL_PUBLIC_INCLUDE}/tovel/${name})
endforeach()

# ---- The two libraries -----------------------------------------------------------

add_library(tovel_engine_shared SHARED $<TARGET_OBJECTS:tovel_engine_objects>)
add_library(tovel_engine_static STATIC $<TARGET_OBJECTS:tovel_engine_objects>)
foreach(library tovel_engine_shared tovel_engine_static)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME tovel-engine
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_include_directories(${library} INTERFACE
    $<BUILD_INTERFACE:${TOVEL_PUBLIC_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${library} INTERFACE cxx_std_20)
endforeach()
target_link_libraries(tovel_engine_static INTERFACE Threads::Threads)
target_link_libraries(tovel_engine_shared PRIVATE Threads::Threads)
# The shared library exports RunSort and RunSortLiteral alone, in a version
# node of its own; everything else of the engine stays inside.
set_target_properties(tovel_engine_shared PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/engine/library.map)
target_link_options(tovel_engine_shared PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/engine/library.map -Wl,--no-undefined)
set_target_properties(tovel_engine_shared PROPERTIES EXPORT_NAME engine)
set_target_properties(tovel_engine_static PROPERTIES EXPORT_NAME engine_static)

# ---- Install: headers, libraries, CMake package, pkg-config file ---------------------

set(TOVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tovel)
install(FILES ${TOVEL_PUBLIC_FILES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovel COMPONENT dev)
install(TARGETS tovel_engine_static EXPORT TovelEngineStatic
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS tovel_engine_shared EXPORT TovelEngineShared
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine NAMELINK_COMPONENT engine)
install(EXPORT TovelEngineStatic NAMESPACE Tovel:: DESTINATION ${TOVEL_CMAKE_DIR}
  FILE TovelEngineStaticTargets.cmake COMPONENT dev)
install(EXPORT TovelEngineShared NAMESPACE Tovel:: DESTINATION ${TOVEL_CMAKE_DIR}
  FILE TovelEngineSharedTargets.cmake COMPONENT engine)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/TovelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TovelConfig.cmake INSTALL_DESTINATION ${TOVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TovelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/TovelConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/TovelConfigVersion.cmake
  DESTINATION ${TOVEL_CMAKE_DIR} COMPONENT dev)
# The prefix from the file's own place, so that an install into another
# prefix (cmake --install --prefix) is found as well.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TOVEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TOVEL_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(kind INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TOVEL_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TOVEL_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/tovel-engine.pc.in
  ${PROJECT_BINARY_DIR}/packaging/tovel-engine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/tovel-engine.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
