# Debian's hardening for the programs and libraries the package ships: the
# flags dpkg-buildflags gives a package built with hardening=+all (fortified
# string and memory functions, stack protector, full RELRO with immediate
# binding; PIE comes from position-independent code below). The compile
# flags go to the folders of what ships (tarnwick_hardened_subdirectory);
# the link flags to everything. The build's own -g and -O stay as the build
# type sets them, and no path of this checkout goes into the flags, so every
# checkout shares one compiler cache. The sanitizer build has none of it:
# ASan replaces the functions fortify checks.
option(TARNWICK_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)
if(TARNWICK_HARDENING AND NOT TARNWICK_SANITIZE)
  find_program(TARNWICK_DPKG_BUILDFLAGS dpkg-buildflags)
  set(_hardening_compile "")
  set(_hardening_link "")
  if(TARNWICK_DPKG_BUILDFLAGS)
    foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                ${TARNWICK_DPKG_BUILDFLAGS} --get ${_kind}
        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${_kind} failed (${_rc})")
      endif()
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      list(FILTER _flags EXCLUDE REGEX "^-(g|O)")
      if(_kind STREQUAL "LDFLAGS")
        list(APPEND _hardening_link ${_flags})
      else()
        list(APPEND _hardening_compile ${_flags})
      endif()
    endforeach()
  else()
    # What dpkg-buildflags answers on Debian 12, for a system without it.
    set(_hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(_hardening_link -Wl,-z,relro -Wl,-z,now)
  endif()
  list(REMOVE_DUPLICATES _hardening_compile)
  set(TARNWICK_HARDENING_COMPILE_OPTIONS ${_hardening_compile})
  add_link_options(${_hardening_link})
  message(STATUS "Hardening: ${_hardening_compile} ${_hardening_link}")
endif()
# add_subdirectory for a folder of what the package ships: its targets are
# compiled with the hardening flags.
# (A macro: the folder's variables reach the caller's scope as with a plain
# add_subdirectory.)
macro(tarnwick_hardened_subdirectory dir)
  get_directory_property(_tarnwick_options_before COMPILE_OPTIONS)
  add_compile_options(${TARNWICK_HARDENING_COMPILE_OPTIONS})
  add_subdirectory(${dir})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_tarnwick_options_before}")
endmacro()

# Executables link as PIE (the policy that makes CMake pass -pie).
include(CheckPIESupported)
check_pie_supported()
