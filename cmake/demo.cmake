# Makes the sample map tables in DEMO_DIR, runs map_convert there, then
# writes the primary map as FITS too (primary.fits, the zeros outside its
# aperture as NaN, the FITS blank) and as numpy's .npy (primary.npy), prints gridimage info of both maps over their apertures (--nodata 0)
# and gridimage figure of the primary, and draws them (primary.png,
# second.png).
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

execute_process(COMMAND "${GRIDIMAGE}" convert --nodata 0 primary.new
                primary.fits
                WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GRIDIMAGE}" convert primary.new primary.npy
                WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
foreach(out primary.fits primary.npy)
  file(SIZE "${DEMO_DIR}/${out}" size)
  message(STATUS "  ${out}: ${size} bytes")
endforeach()
set(written "primary.new, second.new, primary.fits, primary.npy")

# The maps are zero outside their annular apertures: the figures are of the
# aperture alone.
message(STATUS "gridimage info --nodata 0 primary.new second.new")
execute_process(COMMAND "${GRIDIMAGE}" info --nodata 0 primary.new second.new
                WORKING_DIRECTORY "${DEMO_DIR}" COMMAND_ERROR_IS_FATAL ANY)
# The surface figure of the primary: piston and tilt removed, the Zernike
# terms make_sample_maps lists given back.
message(STATUS "gridimage figure --nodata 0 --wavelength 0.6328 primary.new")
execute_process(COMMAND "${GRIDIMAGE}" figure --nodata 0 --wavelength 0.6328
                primary.new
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
                 "(no pictures: built without Cairo)")
endif()
