# The version shown by `vorlis version`: the project version, plus the git description of the
# checkout when one is available ("0.1.0+g1a2b3c4", "-dirty" when the tree has local changes).
set(VORLIS_BUILD_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --abbrev=12
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE VORLIS_GIT_DESCRIBE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE VORLIS_GIT_RESULT)
  if(VORLIS_GIT_RESULT EQUAL 0 AND NOT VORLIS_GIT_DESCRIBE STREQUAL "")
    set(VORLIS_BUILD_VERSION "${PROJECT_VERSION}+g${VORLIS_GIT_DESCRIBE}")
  endif()
endif()
configure_file("${PROJECT_SOURCE_DIR}/src/cli/build_version.cpp.in"
               "${PROJECT_BINARY_DIR}/generated/build_version.cpp" @ONLY)
