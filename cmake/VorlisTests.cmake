# One GoogleTest executable per test folder: every *_test.cpp below it and its support/ sources,
# including from tests/ and from its own folder. Every executable lands in <build>/tests/, where
# tests/build_tree.hpp finds the build and the repository's tests/ folder (linked as `source`) at
# run time, so that no path of the checkout is compiled in.
find_package(GTest REQUIRED)
include(GoogleTest)

file(CREATE_LINK "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_BINARY_DIR}/source" SYMBOLIC)

# GoogleTest, fmt and nlohmann-json, which nearly every test includes, precompiled once per build:
# the first test executable owns the precompiled header and the others reuse it. Compiled that way,
# g++ 12 inlines `std::string(a) + "literal"` differently and reports its known -Warray-bounds false
# positive in the basic_string move, and at -O3 (CMake's plain Release) the matching
# -Wstringop-overflow one in the string copy; both stay visible in tests without failing the build.
option(VORLIS_TEST_PCH "Precompile the third-party headers of the tests" ON)
function(vorlis_test_pch name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow)
  endif()
  get_property(owner GLOBAL PROPERTY VORLIS_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${name} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <fmt/format.h> <nlohmann/json.hpp>)
    set_property(GLOBAL PROPERTY VORLIS_TEST_PCH_OWNER ${name})
  endif()
endfunction()

# vorlis_test(NAME DIR DEPS ... [LABELS ...] [RESOURCE_LOCK LOCK]): ctest runs the cases of executables
# that share a RESOURCE_LOCK one at a time (tests that need one fixed port, say).
function(vorlis_test name dir)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp")
  if(NOT sources)
    message(FATAL_ERROR "tests/${dir} has no *_test.cpp")
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/support/*.cpp")
  add_executable(${name} ${sources} ${support})
  target_compile_options(${name} PRIVATE ${VORLIS_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(VORLIS_TEST_PCH)
    vorlis_test_pch(${name})
  endif()
  set(properties LABELS "${ARG_LABELS}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
