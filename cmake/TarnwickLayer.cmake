# SPDX-License-Identifier: GPL-3.0-or-later
# tarnwick_layer(<target> SOURCES <files...> [INCLUDE <dir>] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A layer library. A layer whose sources do not exist yet becomes an interface
# library, so the tree configures while it is being built up.
function(tarnwick_layer target)
  cmake_parse_arguments(L "" "" "SOURCES;INCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${target} STATIC ${L_SOURCES})
    target_include_directories(${target} PUBLIC ${L_INCLUDE})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC_LIBS} PRIVATE tarnwick_warnings ${L_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${L_INCLUDE})
    target_link_libraries(${target} INTERFACE ${L_PUBLIC_LIBS})
  endif()
endfunction()
