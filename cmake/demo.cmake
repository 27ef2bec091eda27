# Makes the sample map tables in DEMO_DIR, runs map_convert there, then
# prints gridimage info of both maps and draws them (primary.png, second.png).
file(REMOVE_RECURSE "${DEMO_DIR}")
file(MAKE_DIRECTORY "${DEMO_DIR}")
message(STATUS "Sample maps in ${DEMO_DIR}")

execute_process(COMMAND "${MAKE_SAMPLE_MAPS}" "${DEMO_DIR}"
                COMMAND_ERROR_IS_FATAL ANY)

message(STATUS "Running map_convert in ${DEMO_DIR}")
execute_process(COMMAND "${MAP_CONVERT}" WORKING_DIRECTORY "${DEMO_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "map_convert ended with status ${status}")
endif()

foreach(name newpri.tab newsec.tab primary.new second.new)
  file(SIZE "${DEMO_DIR}/${name}" size)
  message(STATUS "  ${name}: ${size} bytes")
endforeach()

execute_process(COMMAND "${GRIDIMAGE}" info primary.new second.new
                WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
if(WITH_PNG)
  foreach(map primary second)
    execute_process(COMMAND "${GRIDIMAGE}" png ${map}.new ${map}.png
                    WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  message(STATUS "Done: primary.new, second.new and their pictures "
                 "primary.png, second.png are in ${DEMO_DIR}")
else()
  message(STATUS "Done: primary.new and second.new are in ${DEMO_DIR} "
                 "(no pictures: built without libpng)")
endif()
