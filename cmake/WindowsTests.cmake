# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows layer's own unit tests: the Qt-free tests that need no NTFS
# volume. Cross-built with MinGW-w64 they run under wine (ctest --preset
# windows-mingw); on Windows they run directly. Debian ships GoogleTest for
# MinGW only as source, which is built here with the cross compiler.

set(TARNWICK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source (package googletest)")
if(EXISTS ${TARNWICK_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TARNWICK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest CONFIG QUIET)
  if(NOT TARGET GTest::gtest_main)
    message(WARNING "No GoogleTest (set TARNWICK_GTEST_SOURCE_DIR): the Windows tests are not built")
    return()
  endif()
endif()

# Add a test file here when it is free of Qt, POSIX calls and NTFS fixtures.
set(tarnwick_windows_test_sources
    ${PROJECT_SOURCE_DIR}/tests/engine/md5_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/pe_reader_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/platform/time_conversions_test.cpp)
# Tests that rely on the Linux host: local time from the TZ variable, and the
# system's md5sum as the reference.
set(tarnwick_windows_test_filter "-LocalTime.*:Md5.AgreesWithMd5sumAcrossLengthsAndSplits")

add_executable(windows_tests ${tarnwick_windows_test_sources})
target_link_libraries(windows_tests PRIVATE tarnwick_engine tarnwick_platform GTest::gtest_main
                                            tarnwick_warnings)
if(MINGW)
  # One self-contained executable: wine then needs no MinGW runtime DLLs on its path.
  target_link_options(windows_tests PRIVATE -static)
endif()
if(MSVC)
  set(force_include /FI)
else()
  set(force_include -include)
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/platform/time_conversions_test.cpp APPEND PROPERTY
             COMPILE_OPTIONS ${force_include} ${PROJECT_SOURCE_DIR}/tests/windows/posix_env.h)

# The sample executables are made by the GNU tools; without them the PE tests skip.
if(MINGW)
  include(PeSamples)
  tarnwick_pe_samples(${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} pe_dir)
  add_dependencies(windows_tests tarnwick_pe_samples)
  target_compile_definitions(windows_tests PRIVATE TARNWICK_PE_SAMPLE_DIR="${pe_dir}")
endif()

set(runner)
if(CMAKE_CROSSCOMPILING)
  find_program(TARNWICK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
  if(NOT TARNWICK_WINE)
    message(STATUS "wine not found: the Windows tests are built but not run (package wine64)")
    return()
  endif()
  set(runner ${TARNWICK_WINE})
endif()
add_test(NAME windows.unit COMMAND ${runner} $<TARGET_FILE:windows_tests>
                                   --gtest_filter=${tarnwick_windows_test_filter})
# A prefix of its own in the build folder; its first start takes some seconds.
set_tests_properties(windows.unit PROPERTIES TIMEOUT 300 ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
