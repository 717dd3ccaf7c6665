# SPDX-License-Identifier: GPL-3.0-or-later
# tarnwick_pe_samples(<compiler> <windres> <dir_var>)
# Small Windows executables for the version and link-time readers, linked at a
# fixed time late in the UTC day: 2011-03-03 23:30:00 UTC. Makes the target
# tarnwick_pe_samples and sets <dir_var> to the folder that holds them.
function(tarnwick_pe_samples cxx windres dir_var)
  set(pe_src ${PROJECT_SOURCE_DIR}/tests/platform/pe_samples)
  set(pe_dir ${CMAKE_CURRENT_BINARY_DIR}/pe_samples)
  set(pe_link ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1299195000 ${cxx} -O1 -s)
  set(pe_samples ${pe_dir}/no_version.exe)
  add_custom_command(OUTPUT ${pe_dir}/no_version.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pe_dir}
    COMMAND ${pe_link} -o ${pe_dir}/no_version.exe ${pe_src}/sample_main.cpp
    DEPENDS ${pe_src}/sample_main.cpp VERBATIM)
  foreach(build 40 41)
    add_custom_command(OUTPUT ${pe_dir}/version_${build}.exe
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pe_dir}
      COMMAND ${windres} -DSAMPLE_BUILD=${build} -O coff
              -o ${pe_dir}/version_${build}.res.o ${pe_src}/version.rc
      COMMAND ${pe_link} -o ${pe_dir}/version_${build}.exe ${pe_src}/sample_main.cpp
              ${pe_dir}/version_${build}.res.o
      DEPENDS ${pe_src}/version.rc ${pe_src}/sample_main.cpp VERBATIM)
    list(APPEND pe_samples ${pe_dir}/version_${build}.exe)
  endforeach()
  add_custom_target(tarnwick_pe_samples DEPENDS ${pe_samples})
  set(${dir_var} ${pe_dir} PARENT_SCOPE)
endfunction()
