# Finds what the Python module needs (Python 3's interpreter and development
# files, pybind11 from Debian's pybind11-dev) and says in one line why it is
# built without it. Sets GRIDIMAGE_PYTHON_REASON to that reason when it is
# not built, empty when it is.
#
# The interpreter is the one on PATH unless it cannot import numpy and
# /usr/bin/python3 can: a private Python first on PATH (a version manager's
# shim, say) would otherwise build a module that its own tests cannot run.
# -DPython3_EXECUTABLE=... picks one outright.
set(GRIDIMAGE_PYTHON_REASON "")
if(NOT GRIDIMAGE_BUILD_PYTHON)
  set(GRIDIMAGE_PYTHON_REASON "built with -DGRIDIMAGE_BUILD_PYTHON=OFF")
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  set(GRIDIMAGE_PYTHON_REASON
      "a cross build: no Python for ${CMAKE_SYSTEM_PROCESSOR} here")
  return()
endif()

function(gridimage_imports_numpy python result)
  execute_process(COMMAND "${python}" -c "import numpy"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

if(NOT DEFINED Python3_EXECUTABLE)
  find_program(gridimage_path_python NAMES python3 NO_CACHE)
  if(gridimage_path_python AND EXISTS /usr/bin/python3)
    gridimage_imports_numpy("${gridimage_path_python}" path_has_numpy)
    if(NOT path_has_numpy)
      gridimage_imports_numpy(/usr/bin/python3 system_has_numpy)
      if(system_has_numpy)
        set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH
            "The Python 3 the module is built for")
      endif()
    endif()
  endif()
endif()

find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
if(NOT Python3_FOUND)
  set(GRIDIMAGE_PYTHON_REASON
      "no Python 3 development files (install python3-dev)")
  return()
endif()
find_package(pybind11 2.10 CONFIG QUIET)
if(NOT pybind11_FOUND)
  set(GRIDIMAGE_PYTHON_REASON "no pybind11 (install pybind11-dev)")
  return()
endif()

# Where the module installs, relative to the prefix: Debian's own folder
# for a /usr prefix (a package), else the prefix's site-packages, where
# PYTHONPATH finds it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(python_dir_default lib/python3/dist-packages)
else()
  set(python_dir_default
      lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
endif()
set(GRIDIMAGE_PYTHON_DIR "${python_dir_default}" CACHE STRING
    "Where the Python module installs, relative to the prefix")
message(STATUS "Python module for ${Python3_EXECUTABLE} "
               "(${Python3_VERSION}), pybind11 ${pybind11_VERSION}")
