# SPDX-License-Identifier: GPL-3.0-or-later
# Libraries the programs load when first needed (dlopen) rather than link:
# the compiler sees their headers, the program the name each is loaded by.

# Defines TARNWICK_LIB<NAME>_SONAME on `target` as the versioned name of
# lib<name> ("libewf.so.2"), found beside `hints` or in the system's folders.
function(tarnwick_loaded_library target name hints)
  find_library(TARNWICK_LIB${name} NAMES ${name} HINTS ${hints} REQUIRED)
  file(REAL_PATH ${TARNWICK_LIB${name}} real)
  get_filename_component(real ${real} NAME)
  string(REGEX MATCH "^lib${name}\\.so\\.[0-9]+" soname ${real})
  if(NOT soname)
    message(FATAL_ERROR "no versioned name for ${TARNWICK_LIB${name}} (${real})")
  endif()
  string(TOUPPER ${name} upper)
  target_compile_definitions(${target} PRIVATE TARNWICK_LIB${upper}_SONAME="${soname}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
