# Read by cpack before it builds packages (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # The dependencies are computed by dpkg-shlibdeps, which cpack would
  # otherwise skip silently.
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR
      "dpkg-shlibdeps not found: install dpkg-dev to build the packages")
  endif()
  # Each package's summary is the first line of its own description, not
  # the project's one-line description put above all three.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
