# Link with mold when it is installed, else lld, else the system linker. The
# build links some fifty sanitizer-instrumented programs, and the default BFD
# linker spends most of an incremental build's time on them.
include(CheckCXXSourceCompiles)
if(NOT DEFINED QV_LINKER)
  foreach(candidate mold lld)
    set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=${candidate}")
    check_cxx_source_compiles("int main() { return 0; }" QV_LINKER_${candidate}_WORKS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(QV_LINKER_${candidate}_WORKS)
      set(QV_LINKER ${candidate} CACHE STRING "Linker passed to -fuse-ld (empty: the default)")
      break()
    endif()
  endforeach()
  set(QV_LINKER "${QV_LINKER}" CACHE STRING "Linker passed to -fuse-ld (empty: the default)")
endif()
if(QV_LINKER)
  add_link_options(-fuse-ld=${QV_LINKER})
endif()
