# `cpack -G DEB` from a release build (best configured with
# -DCMAKE_INSTALL_PREFIX=/usr, for Debian's multiarch library folder):
#   gridimage          map_convert and gridimage, their manual pages
#   libgridimage0      the shared library (a shared build only)
#   libgridimage-dev   headers, the library's link name or the static
#                      library, the CMake package and gridimage.pc
#   python3-gridimage  the Python module (where it is built) and its stubs
# Dependencies on other packages come from dpkg-shlibdeps (dpkg-dev); each
# package carries the licence as its copyright file and a changelog.
set(GRIDIMAGE_PACKAGE_CONTACT "The gridimage authors <gridimage@example.org>"
    CACHE STRING "Maintainer of the Debian packages: Name <address>")

set(CPACK_GENERATOR DEB)  # `cmake --build . --target package` as well
set(CPACK_PACKAGE_NAME gridimage)
set(CPACK_PACKAGE_VENDOR "the gridimage authors")
set(CPACK_PACKAGE_CONTACT "${GRIDIMAGE_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# cpack stops when a tool it needs for these packages is missing, rather
# than leave the dependencies out.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_deb.cmake")

set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(deb_summary "routines for square gridded images")
set(CPACK_COMPONENTS_ALL programs dev)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME gridimage)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
"converter of map tables to raw images, and a raw image viewer
map_convert turns the two text tables of 344 x 344 numbers newpri.tab and
newsec.tab into raw single-precision image files; gridimage prints the
shape and statistics of raw image files and draws them as PNG, SVG or PDF
pictures.")
# Cairo and the font are loaded only when a picture is drawn, so
# dpkg-shlibdeps does not see them.
if(CAIRO_FOUND)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "libcairo2, fonts-dejavu-core")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libgridimage-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"${deb_summary} (development files)
The headers, the library, a CMake package (find_package(gridimage)) and a
pkg-config file for programs built on gridimage: image storage, quadrant
shifts, raw image files, an exact 3 x 3 convolution and text helpers.")

if(BUILD_SHARED_LIBS)
  list(APPEND CPACK_COMPONENTS_ALL runtime)
  set(runtime_package libgridimage${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"${deb_summary} (shared library)
Image storage, quadrant shifts, raw image files, an exact 3 x 3
convolution and text helpers, as one shared library.")
  # The loader's cache is refreshed by libc's trigger, not by a script.
  file(WRITE "${PROJECT_BINARY_DIR}/package/triggers"
       "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      "${PROJECT_BINARY_DIR}/package/triggers")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_PROGRAMS_DEPENDS runtime)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  # dpkg-shlibdeps finds the library the programs need in the build tree;
  # the dependency on its package is the component's, exact to the version.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${PROJECT_BINARY_DIR}")
endif()

if(TARGET gridimage_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-gridimage)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for one minor version of Python 3 (its file name
  # says which), and wraps its results in numpy arrays.
  math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"${deb_summary} (Python 3 module)
The module gridimage for numpy users: the exact table reader (the same
bits as C's fscanf), the statistics of gridimage info, the quadrant
shifts, an exact 3 x 3 convolution, flux normalisation and Min_max over
numpy arrays, with type stubs for editors.")
endif()

# Per package, in Debian's documentation folder: the licence as a
# machine-readable copyright file and the changelog, compressed as Debian
# wants it (gzip -9n: no name, no time, so the same bytes every build). The
# manual pages are compressed too. A plain install skips these files.
find_program(GRIDIMAGE_GZIP gzip REQUIRED)
function(gridimage_gzip source target)
  configure_file("${source}" "${target}" COPYONLY)  # reconfigures on change
  execute_process(COMMAND "${GRIDIMAGE_GZIP}" -9nf "${target}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The licence's terms, from LICENSE less its title and notice, indented as
# the copyright format wants (an empty line as " .").
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
string(FIND "${licence}" "Permission" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence_text " ${licence}")
file(WRITE "${PROJECT_BINARY_DIR}/package/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: gridimage

Files: *
Copyright: 2026 the gridimage authors
License: Expat
${licence_text}\n")

configure_file(cmake/package_changelog.in
               "${PROJECT_BINARY_DIR}/package/changelog.Debian" @ONLY)
gridimage_gzip("${PROJECT_BINARY_DIR}/package/changelog.Debian"
               "${PROJECT_BINARY_DIR}/package/doc/changelog.Debian")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES "${PROJECT_BINARY_DIR}/package/copyright"
                "${PROJECT_BINARY_DIR}/package/doc/changelog.Debian.gz"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

foreach(page map_convert.1 gridimage.1)
  gridimage_gzip(doc/${page} "${PROJECT_BINARY_DIR}/package/man/${page}")
  install(FILES "${PROJECT_BINARY_DIR}/package/man/${page}.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT programs EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
