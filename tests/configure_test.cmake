# Configures the project as a newcomer's machine might have it:
#  - without GoogleTest and without a C compiler, the suite off (as the demo
#    preset has it): configures, and no benchmark is built;
#  - without GoogleTest, the suite on: stops at configure, with one line that
#    names the package to install.
#
#   -DWORK_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -DCXX_COMPILER=...

file(REMOVE_RECURSE "${WORK_DIR}")
set(common -S "${SOURCE_DIR}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

execute_process(
  COMMAND ${CMAKE_COMMAND} ${common} -B "${WORK_DIR}/demo"
          -DGRIDIMAGE_BUILD_TESTS=OFF "-DCMAKE_C_COMPILER=${WORK_DIR}/no-cc"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the suite off, no GoogleTest, no C: configure "
                      "failed (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/demo"
                        --target help
                OUTPUT_VARIABLE targets COMMAND_ERROR_IS_FATAL ANY)
foreach(target demo map_convert fscanf_convert table_bench)
  string(REGEX MATCH "[ /]${target}[ \n:]" found "${targets}")
  if(target MATCHES "bench|fscanf" AND found)
    message(FATAL_ERROR "the suite off, yet a benchmark is built: ${target}")
  elseif(NOT target MATCHES "bench|fscanf" AND NOT found)
    message(FATAL_ERROR "the suite off, and no target ${target}")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} ${common} -B "${WORK_DIR}/suite"
          -DGRIDIMAGE_BUILD_TESTS=ON -DGRIDIMAGE_GTEST_SOURCE_DIR=
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the suite on without GoogleTest configured")
endif()
string(REGEX MATCHALL "[^\n]*libgtest-dev[^\n]*" lines "${err}")
list(LENGTH lines count)
if(NOT count EQUAL 1 OR NOT err MATCHES "GoogleTest not found")
  message(FATAL_ERROR "no one line naming libgtest-dev:\n${err}")
endif()
