# lld, when installed, links the large debug-information executables (the product, the emulator and
# each test binary) several times faster than the default linker.
option(VORLIS_LLD "Link with lld when it is installed" ON)
if(VORLIS_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VORLIS_HAVE_LLD)
  if(VORLIS_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
