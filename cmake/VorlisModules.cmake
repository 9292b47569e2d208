# Each folder under src/ is one module, named after it (src/core builds vorlis_core): a static
# library of every .cpp below the folder, included as "<folder>/<file>.hpp" from the one include
# root src/. Modules link the modules they use; `vorlis_product` is the whole product as one library
# for the executables, the benchmarks and the tests that drive it end to end.
add_library(vorlis_product INTERFACE)

function(vorlis_module dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;EXTRA_SOURCES" ${ARGN})
  set(name "vorlis_${dir}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${excluded}")
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "src/${dir} has no sources: a module is a folder of code")
  endif()
  add_library(${name} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_compile_options(${name} PRIVATE ${VORLIS_WARNINGS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_link_libraries(vorlis_product INTERFACE ${name})
endfunction()
