# Everything a Debian system expects beside the two programs, and the package
# itself: `cpack -G DEB` in the build folder, or scripts/make-package.sh.

set(TARNWICK_HOMEPAGE_URL "https://example.org/tarnwick"
    CACHE STRING "Where the project is published; the store listing's screenshot is docs/window.png under it")
set(TARNWICK_PACKAGE_CONTACT "Tarnwick maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer field of the package")
# Reverse-DNS of the home page's host, as AppStream wants it.
set(TARNWICK_APPSTREAM_ID "org.example.tarnwick")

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

# The store listing. The release date honours SOURCE_DATE_EPOCH; the
# screenshot's size is read from the picture so a redrawn one stays right.
string(TIMESTAMP TARNWICK_RELEASE_DATE "%Y-%m-%d" UTC)
file(READ ${PROJECT_SOURCE_DIR}/docs/window.png png_size HEX OFFSET 16 LIMIT 8)
string(SUBSTRING ${png_size} 0 8 png_width)
string(SUBSTRING ${png_size} 8 8 png_height)
math(EXPR TARNWICK_SCREENSHOT_WIDTH "0x${png_width}")
math(EXPR TARNWICK_SCREENSHOT_HEIGHT "0x${png_height}")
set(tarnwick_metainfo ${tarnwick_share_dir}/metainfo/${TARNWICK_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/tarnwick.metainfo.xml.in ${tarnwick_metainfo} @ONLY)

add_custom_target(tarnwick_icons_and_pages ALL DEPENDS ${tarnwick_icons} ${tarnwick_man_pages})

install(FILES ${PROJECT_SOURCE_DIR}/resources/tarnwick.desktop DESTINATION share/applications)
install(FILES ${tarnwick_metainfo} DESTINATION share/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/tarnwick-cli.bash
        DESTINATION share/bash-completion/completions RENAME tarnwick-cli)

if(BUILD_TESTING)
  set(checks ${PROJECT_SOURCE_DIR}/tests/package)
  add_test(NAME package.man_pages COMMAND ${checks}/man_pages_test.sh --cli $<TARGET_FILE:tarnwick-cli>
                                           ${tarnwick_man_pages})
  add_test(NAME package.desktop_entry
           COMMAND ${checks}/desktop_files_test.sh ${PROJECT_SOURCE_DIR}/resources/tarnwick.desktop
                   ${tarnwick_metainfo})
  add_test(NAME package.completion
           COMMAND ${checks}/completion_test.sh ${PROJECT_SOURCE_DIR}/resources/completion/tarnwick-cli.bash
                   $<TARGET_FILE:tarnwick-cli>)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARNWICK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, show, save and remove NTFS alternate data streams")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick lists the named streams NTFS keeps beside a file's or folder's main data, \
which file managers do not show, shows their contents, saves them to files, deletes \
the ones confirmed and writes a scan log with MD5 digests. It reads NTFS disk images, \
block devices and mounted NTFS file systems; images and devices are opened read-only \
except while confirmed streams are deleted. The package holds the window program \
and the command-line companion tarnwick-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARNWICK_HOMEPAGE_URL})
# Libraries the programs link come from dpkg-shlibdeps. Qt loads its platform
# plugins at run time, which no link shows, and the window cannot start without them;
# the type database and the container and shadow-copy libraries are loaded when first needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libmagic1, libewf2, libvhdi1, libvmdk1, libqcow1, libvshadow1, libbfio1")
# Mounting NTFS with ntfs-3g is how folders with streams are reached.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ntfs-3g")
include(CPack)
