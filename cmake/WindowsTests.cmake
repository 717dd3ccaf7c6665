# The Windows layer's own unit tests: the Qt-free tests that need no NTFS
# volume, cross-built with MinGW-w64 and run under wine (ctest --preset
# windows-mingw). Debian ships GoogleTest only as source, which is built here
# with the cross compiler.

set(TARNWICK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source (package googletest)")
if(NOT EXISTS ${TARNWICK_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(WARNING "No GoogleTest source in ${TARNWICK_GTEST_SOURCE_DIR}: the Windows tests are not built")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARNWICK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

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
# One self-contained executable: wine then needs no MinGW runtime DLLs on its path.
target_link_options(windows_tests PRIVATE -static)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/platform/time_conversions_test.cpp APPEND PROPERTY
             COMPILE_OPTIONS -include ${PROJECT_SOURCE_DIR}/tests/windows/posix_env.h)

include(PeSamples)
tarnwick_pe_samples(${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER} pe_dir)
add_dependencies(windows_tests tarnwick_pe_samples)
target_compile_definitions(windows_tests PRIVATE TARNWICK_PE_SAMPLE_DIR="${pe_dir}")

find_program(TARNWICK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(NOT TARNWICK_WINE)
  message(STATUS "wine not found: the Windows tests are built but not run (package wine64)")
  return()
endif()
add_test(NAME windows.unit COMMAND ${TARNWICK_WINE} $<TARGET_FILE:windows_tests>
                                   --gtest_filter=${tarnwick_windows_test_filter})
# A prefix of its own in the build folder; its first start takes some seconds.
set_tests_properties(windows.unit PROPERTIES TIMEOUT 300 ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
