# `cmake --install`: the library and its headers, both programs, their manual
# pages, the licence, a CMake package (find_package(gridimage CONFIG) gives
# gridimage::gridimage) and a pkg-config file.
#
# Components, which the Debian packages (cmake/package.cmake) follow:
#   programs  map_convert and gridimage
#   runtime   the shared library (a shared build)
#   dev       headers, the static library or the shared one's link name,
#             the CMake package and gridimage.pc
#   doc       the manual pages and LICENSE as a plain install has them
include(CMakePackageConfigHelpers)

set(GRIDIMAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gridimage)

install(TARGETS map_convert gridimage_tool
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(TARGETS gridimage EXPORT gridimageTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gridimage
    COMPONENT dev)
install(EXPORT gridimageTargets NAMESPACE gridimage::
  DESTINATION ${GRIDIMAGE_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/gridimageConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gridimageConfig.cmake
  INSTALL_DESTINATION ${GRIDIMAGE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gridimageConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gridimageConfig.cmake
              ${PROJECT_BINARY_DIR}/gridimageConfigVersion.cmake
  DESTINATION ${GRIDIMAGE_CMAKE_DIR} COMPONENT dev)

# The .pc file finds its prefix from where it lies, so the tree can be
# installed with --prefix anywhere, or moved.
file(RELATIVE_PATH GRIDIMAGE_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" GRIDIMAGE_PC_TO_PREFIX "${GRIDIMAGE_PC_TO_PREFIX}")
# The library needs libm beside the C library: a shared one names it itself,
# so only a static link (--static) adds it; an install of the static
# library alone adds it to every link, --static or not.
if(BUILD_SHARED_LIBS)
  set(GRIDIMAGE_PC_LIBS "")
  set(GRIDIMAGE_PC_LIBS_PRIVATE " -lm")
else()
  set(GRIDIMAGE_PC_LIBS " -lm")
  set(GRIDIMAGE_PC_LIBS_PRIVATE "")
endif()
configure_file(cmake/gridimage.pc.in ${PROJECT_BINARY_DIR}/gridimage.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gridimage.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES doc/map_convert.1 doc/gridimage.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
