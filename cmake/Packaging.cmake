# SPDX-License-Identifier: GPL-3.0-or-later
# Everything a Debian system expects beside the two programs, and the package
# itself: `cpack -G DEB` in the build folder, or scripts/make-package.sh.

# The project has no published home page, no mail address and no domain of
# its own yet. So the package names no Homepage, and installs no AppStream
# listing, whose id must be the reverse-DNS of a domain the project holds.
# The Maintainer field and the changelog's entries must hold an address in
# Debian's syntax; they hold one in the reserved .invalid domain, which no mail
# reaches and nobody can own. A packager who has true values sets them here.
set(TARNWICK_HOMEPAGE_URL "" CACHE STRING "Where the project is published (the package's Homepage field)")
set(TARNWICK_PACKAGE_CONTACT "Tarnwick developers <no-address@tarnwick.invalid>"
    CACHE STRING "Maintainer field of the package and of its changelog's entries")
set(TARNWICK_APPSTREAM_ID ""
    CACHE STRING "AppStream id, the reverse-DNS of a domain the project holds; empty: no AppStream listing")

set(tarnwick_share_dir ${CMAKE_CURRENT_BINARY_DIR}/share)

# Icons in the launchers' sizes, drawn by the program's own artwork code.
set(tarnwick_icons)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(icon ${tarnwick_share_dir}/icons/${size}/tarnwick.png)
  add_custom_command(OUTPUT ${icon} COMMAND ${CMAKE_COMMAND} -E make_directory ${tarnwick_share_dir}/icons/${size}
                     COMMAND tarnwick-icon ${icon} ${size} DEPENDS tarnwick-icon VERBATIM)
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  list(APPEND tarnwick_icons ${icon})
endforeach()

# Manual pages carry the project's version and are installed compressed, as
# Debian keeps them; gzip -n leaves out the time so the package is reproducible.
set(tarnwick_man_pages)
foreach(page tarnwick.1 tarnwick-cli.1)
  set(man ${tarnwick_share_dir}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${man} @ONLY)
  add_custom_command(OUTPUT ${man}.gz COMMAND gzip -9nf -k ${man} DEPENDS ${man} VERBATIM)
  install(FILES ${man}.gz DESTINATION share/man/man1)
  list(APPEND tarnwick_man_pages ${man}.gz)
endforeach()

# The store listing. The release date honours SOURCE_DATE_EPOCH. The tests
# validate it under a stand-in id in the reserved .invalid domain when the
# package carries none.
string(TIMESTAMP TARNWICK_RELEASE_DATE "%Y-%m-%d" UTC)
function(tarnwick_metainfo id out)
  set(TARNWICK_APPSTREAM_ID ${id})
  set(file ${tarnwick_share_dir}/metainfo/${id}.metainfo.xml)
  configure_file(${PROJECT_SOURCE_DIR}/resources/tarnwick.metainfo.xml.in ${file} @ONLY)
  set(${out} ${file} PARENT_SCOPE)
endfunction()
if(TARNWICK_APPSTREAM_ID)
  tarnwick_metainfo(${TARNWICK_APPSTREAM_ID} tarnwick_metainfo)
  install(FILES ${tarnwick_metainfo} DESTINATION share/metainfo)
else()
  tarnwick_metainfo(invalid.tarnwick.Tarnwick tarnwick_metainfo)
endif()

# The licence in the machine-readable form, and the changelog in Debian's
# form, made from CHANGELOG.md and compressed without a time stamp.
set(tarnwick_doc_dir share/doc/tarnwick)
set(tarnwick_changelog ${tarnwick_share_dir}/doc/changelog)
add_custom_command(
  OUTPUT ${tarnwick_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tarnwick_share_dir}/doc
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md tarnwick
          ${TARNWICK_PACKAGE_CONTACT} > ${tarnwick_changelog}
  COMMAND gzip -9nf ${tarnwick_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh VERBATIM)
install(FILES ${tarnwick_changelog}.gz ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${tarnwick_doc_dir})
# The help page, registered with doc-base.
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/tarnwick.doc-base DESTINATION share/doc-base
        RENAME tarnwick)

add_custom_target(tarnwick_icons_and_pages ALL DEPENDS ${tarnwick_icons} ${tarnwick_man_pages}
                                                    ${tarnwick_changelog}.gz)

install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnwick.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/tarnwick-cli.bash
        DESTINATION share/bash-completion/completions RENAME tarnwick-cli)

# Stripping leaves the compilers' .comment notes, which a package leaves out.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program tarnwick tarnwick-cli)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section .comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

if(BUILD_TESTING)
  set(checks ${PROJECT_SOURCE_DIR}/tests/package)
  add_test(NAME package.man_pages COMMAND ${checks}/man_pages_test.sh --cli $<TARGET_FILE:tarnwick-cli>
                                           ${tarnwick_man_pages})
  add_test(NAME package.changelog COMMAND ${checks}/changelog_test.sh ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh
                                          ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION})
  add_test(NAME package.desktop_entry
           COMMAND ${checks}/desktop_files_test.sh ${PROJECT_SOURCE_DIR}/resources/tarnwick.desktop
                   ${tarnwick_metainfo})
  add_test(NAME package.licence_lines COMMAND ${checks}/licence_lines_test.sh ${PROJECT_SOURCE_DIR})
  add_test(NAME package.completion
           COMMAND ${checks}/completion_test.sh ${PROJECT_SOURCE_DIR}/resources/completion/tarnwick-cli.bash
                   $<TARGET_FILE:tarnwick-cli>)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARNWICK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, show, save and remove NTFS alternate data streams")
# Wrapped as a package listing shows it.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick is for finding what hides in NTFS alternate data streams: the
named streams NTFS keeps beside a file's main data, which file managers do
not show, such as the Zone.Identifier of a downloaded file or data hidden
there. It lists them with their files and sizes, shows their contents,
saves them to files and deletes the ones confirmed.
.
It reads NTFS disk images, block devices and mounted NTFS file systems,
and holds the window program and the command-line companion tarnwick-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
if(TARNWICK_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARNWICK_HOMEPAGE_URL})
endif()
# Libraries the programs link come from dpkg-shlibdeps. Qt loads its platform
# plugins at run time, which no link shows, and the window cannot start without them;
# the type database, YARA and the container and shadow-copy libraries are loaded when first
# needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libmagic1, libyara9, libewf2, libvhdi1, libvmdk1, libqcow1, libvshadow1, libbfio1")
# Mounting NTFS with ntfs-3g is how folders with streams are reached.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ntfs-3g")
include(CPack)
