# Installs gridimage into a fresh prefix, moves the prefix elsewhere, and
# builds and runs C and C++ consumers against the moved tree, each through
# find_package(gridimage CONFIG) and through pkg-config with and without
# --static.
#
#   -DWORK_DIR=...      scratch folder, emptied first
#   -DSOURCE_DIR=...    the project's source tree
#   -DBUILD_DIR=...     a build to install; when empty, SOURCE_DIR is first
#                       built afresh with BUILD_SHARED_LIBS=ON
#   -DBUILD_SHARED=...  whether that build's library is shared
#   -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... -DBUILD_TYPE=...
#   -DC_FLAGS=... -DCXX_FLAGS=... -DLINKER_FLAGS=...   as the outer build has them
#   -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DDOCDIR=...
#                       its install layout
#   -DTOOLCHAIN_FILE=... -DEMULATOR=...  a cross build's toolchain file, and
#                       the emulator that runs its programs, its words
#                       separated by "|" (both empty for a native build)
#   -DPYTHON=... -DPYTHON_DIR=... -DPYTHON_ENV=...  when the build has the
#                       Python module: the interpreter it is for, where it
#                       installs under the prefix, and the environment it
#                       runs in (words separated by "|"); empty: no module

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

set(toolchain -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(TOOLCHAIN_FILE)
  list(APPEND toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(shared "${BUILD_SHARED}")
if(BUILD_DIR STREQUAL "")
  set(shared ON)
  set(BUILD_DIR "${WORK_DIR}/build")
  if(PYTHON)
    set(python_choice "-DPython3_EXECUTABLE=${PYTHON}"
        "-DGRIDIMAGE_PYTHON_DIR=${PYTHON_DIR}")
  else()
    set(python_choice -DGRIDIMAGE_BUILD_PYTHON=OFF)
  endif()
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${BUILD_DIR}" ${toolchain}
      -DBUILD_SHARED_LIBS=ON -DGRIDIMAGE_BUILD_TESTS=OFF ${python_choice}
      "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
      "-DCMAKE_MODULE_LINKER_FLAGS=${LINKER_FLAGS}")
  run(${CMAKE_COMMAND} --build "${BUILD_DIR}" --parallel 4)
endif()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/staged")
# A tree that still works after a move has no install path baked in.
file(RENAME "${WORK_DIR}/staged" "${WORK_DIR}/prefix")
set(prefix "${WORK_DIR}/prefix")

set(lib "${prefix}/${LIBDIR}")
foreach(path
    ${INCLUDEDIR}/gridimage/image.h
    ${INCLUDEDIR}/gridimage/misc.h
    ${INCLUDEDIR}/gridimage/figure.h
    ${BINDIR}/map_convert
    ${BINDIR}/gridimage
    ${MANDIR}/man1/map_convert.1
    ${MANDIR}/man1/gridimage.1
    ${DOCDIR}/LICENSE
    ${LIBDIR}/pkgconfig/gridimage.pc
    ${LIBDIR}/cmake/gridimage/gridimageConfig.cmake
    ${LIBDIR}/cmake/gridimage/gridimageConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The Debian packages' own files stay out of a plain install.
foreach(path ${MANDIR}/man1/map_convert.1.gz ${DOCDIR}/copyright
             ${DOCDIR}/changelog.Debian.gz)
  if(EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "installed, though only packages want it: ${path}")
  endif()
endforeach()

if(shared)
  file(GLOB libraries RELATIVE "${lib}" "${lib}/libgridimage*")
  list(SORT libraries)
  set(want libgridimage.so libgridimage.so.0 libgridimage.so.0.1.0)
  if(NOT libraries STREQUAL want)
    message(FATAL_ERROR "shared library files: ${libraries}, want ${want}")
  endif()
  find_program(OBJDUMP objdump)
  if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p "${lib}/libgridimage.so.0.1.0"
                    OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "SONAME +libgridimage\\.so\\.0\n")
      message(FATAL_ERROR "no versioned soname:\n${dynamic}")
    endif()
  endif()
else()
  if(NOT EXISTS "${lib}/libgridimage.a")
    message(FATAL_ERROR "not installed: ${LIBDIR}/libgridimage.a")
  endif()
endif()

# No program, built or installed, looks for libraries in the working
# directory: a run path has no empty entry and no relative one.
find_program(READELF readelf)
if(READELF)
  foreach(program
      "${BUILD_DIR}/map_convert" "${BUILD_DIR}/gridimage"
      "${prefix}/${BINDIR}/map_convert" "${prefix}/${BINDIR}/gridimage")
    execute_process(COMMAND ${READELF} -d "${program}"
                    OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "R(UN)?PATH[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
    foreach(path IN LISTS paths)
      string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" entries "${path}")
      string(REPLACE ":" ";" entries "x${entries}x")
      foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^x?(/|\\$ORIGIN)")
          message(FATAL_ERROR "${program}: run path with a working-directory "
                              "entry: ${path}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()

# The installed tool runs from the moved tree (a shared build finds its
# library through the relative run path).
run(${emulator} "${prefix}/${BINDIR}/gridimage" --version)

# The Python module imports from the moved tree, with nothing but
# PYTHONPATH (it needs no libgridimage: a copy of the library is inside),
# and reads a table there.
if(PYTHON)
  set(site "${prefix}/${PYTHON_DIR}")
  file(GLOB modules "${site}/gridimage.*.so")
  if(NOT modules OR NOT EXISTS "${site}/gridimage.pyi")
    message(FATAL_ERROR "the Python module or its stubs not installed in "
                        "${PYTHON_DIR}")
  endif()
  file(WRITE "${WORK_DIR}/table.txt" "0.1 2\n-3 4.5\n")
  string(REPLACE "|" ";" python_env "${PYTHON_ENV}")
  run(${CMAKE_COMMAND} -E env "PYTHONPATH=${site}" ${python_env}
      "${PYTHON}" -c "
import sys, gridimage
assert gridimage.__file__.startswith(sys.argv[1]), gridimage.__file__
t = gridimage.read_table(sys.argv[2])
assert t.shape == (2, 2) and t.dtype == 'float32', t
assert gridimage.min_max(t) == (-3.0, 4.5)
assert gridimage.fit(t, 1).terms[0].name == 'piston'
" "${site}" "${WORK_DIR}/table.txt")
endif()

# Every kind of consumer against the moved tree, C and C++ alike: through
# the CMake package (for C, a project that enables C alone), and through
# pkg-config as a compiler's command line takes it, with and without
# --static. Nothing is added by hand: the package and the .pc file must
# carry what the library needs.
set(consumer "${CMAKE_CURRENT_LIST_DIR}/consumer")
foreach(lang IN ITEMS c cpp)
  run(${CMAKE_COMMAND} -S "${consumer}/${lang}" -B "${WORK_DIR}/${lang}"
      ${toolchain} "-DCMAKE_PREFIX_PATH=${prefix}")
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/${lang}")
  run(${emulator} "${WORK_DIR}/${lang}/${lang}_consumer"
      "${WORK_DIR}/${lang}/image.raw")
endforeach()

find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message("SKIPPED: the pkg-config consumers need pkg-config")
  return()
endif()
separate_arguments(c_command UNIX_COMMAND "${C_COMPILER} ${C_FLAGS} -std=c99")
separate_arguments(cpp_command UNIX_COMMAND
                   "${CXX_COMPILER} ${CXX_FLAGS} -std=c++17")
separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
set(c_source "${consumer}/c/main.c")
set(cpp_source "${consumer}/cpp/main.cpp")
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config")
foreach(lang IN ITEMS c cpp)
  foreach(kind IN ITEMS plain static)
    set(static "")
    if(kind STREQUAL "static")
      set(static --static)
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${lib}/pkgconfig"
              ${PKG_CONFIG} --cflags --libs ${static} gridimage
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(program "${WORK_DIR}/pkg-config/${lang}_${kind}")
    run(${${lang}_command} "${${lang}_source}" ${flags} ${link_flags}
        -o "${program}")
    # pkg-config gives no run path: the loader is told where a shared
    # library is.
    run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib}"
        ${emulator} "${program}" "${program}.raw")
  endforeach()
endforeach()
