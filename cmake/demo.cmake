# Makes the sample map tables in DEMO_DIR, runs map_convert there, then
# writes the primary map as FITS too (primary.fits, where cfitsio is built
# in), prints gridimage info of both maps over their apertures (--nodata 0)
# and draws them (primary.png, second.png).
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

# A build without cfitsio says so and writes nothing: the demo goes on.
execute_process(COMMAND "${GRIDIMAGE}" convert primary.new primary.fits
                WORKING_DIRECTORY "${DEMO_DIR}" RESULT_VARIABLE status
                ERROR_VARIABLE fits_error)
if(status EQUAL 0)
  set(written "primary.new, second.new, primary.fits")
  file(SIZE "${DEMO_DIR}/primary.fits" size)
  message(STATUS "  primary.fits: ${size} bytes")
elseif(fits_error MATCHES "without FITS support")
  set(written "primary.new, second.new (no primary.fits: no cfitsio)")
else()
  message(FATAL_ERROR "gridimage convert ended with status ${status}: "
                      "${fits_error}")
endif()

# The maps are zero outside their annular apertures: the figures are of the
# aperture alone.
message(STATUS "gridimage info --nodata 0 primary.new second.new")
execute_process(COMMAND "${GRIDIMAGE}" info --nodata 0 primary.new second.new
                WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
if(WITH_PNG)
  foreach(map primary second)
    execute_process(COMMAND "${GRIDIMAGE}" png --nodata 0 ${map}.new ${map}.png
                    WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  message(STATUS "Done: ${written} and the pictures primary.png, second.png "
                 "are in ${DEMO_DIR}")
else()
  message(STATUS "Done: ${written} are in ${DEMO_DIR} "
                 "(no pictures: built without libpng)")
endif()
