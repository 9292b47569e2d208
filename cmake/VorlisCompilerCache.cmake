# Compiles through ccache when it is installed, set up so that builds of the same commit share their
# results whatever folder they were cloned to: ccache hashes paths below the source root relative to
# the build folder and leaves the working directory out of the hash, and the compiler writes those
# folders relatively into debug information and __FILE__. Nothing else may put an absolute path of
# the checkout into a compile command or a header (tests find their files from their executable).
option(VORLIS_CCACHE "Compile through ccache when it is installed" ON)
find_program(VORLIS_CCACHE_PROGRAM ccache)

# A launcher given on the command line (`-DCMAKE_CXX_COMPILER_LAUNCHER=ccache`) gets the same setup.
set(vorlis_launcher_is_ccache OFF)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER -1 vorlis_launcher)
  get_filename_component(vorlis_launcher "${vorlis_launcher}" NAME)
  if(vorlis_launcher STREQUAL "ccache")
    set(vorlis_launcher_is_ccache ON)
  endif()
endif()

if(VORLIS_CCACHE AND VORLIS_CCACHE_PROGRAM AND (vorlis_launcher_is_ccache OR NOT CMAKE_CXX_COMPILER_LAUNCHER))
  # pch_defines and time_macros let precompiled headers be cached; the include_file_* entries keep
  # direct-mode hits for headers that were checked out or generated just before the build.
  set(vorlis_ccache_launcher
      env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      "${VORLIS_CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${vorlis_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${vorlis_ccache_launcher})
endif()

# The build folder as ".", the sources relative to it: the same bytes from every checkout.
file(RELATIVE_PATH vorlis_source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" vorlis_source_from_build "${vorlis_source_from_build}")
if(vorlis_source_from_build STREQUAL "")
  set(vorlis_source_from_build ".")
endif()
# When several maps match, the compiler applies the last one: the build folder may lie inside the
# source root, so its map comes last.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=${vorlis_source_from_build}/"
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
