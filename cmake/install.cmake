# What `cmake --install` puts where, and the Debian package made of it
# (`make install`, `make deb`). The program, its runner and its web view
# module go where the program finds them (base/shipped.h); its fonts, marks
# and migrations are built into it, so it has no data files of its own to
# install. The desktop entry, the icons in the hicolor theme and the
# AppStream data carry the program's application identifier.
set(BEXLUNE_APP_ID com.omrava.bexlune)
# The day this version was released, for the AppStream data: move it with
# the VERSION in CMakeLists.txt.
set(BEXLUNE_RELEASE_DATE 2026-12-19)
set(BEXLUNE_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/src/cmd/bexlune)

install(TARGETS bexlune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS bexlune-jsrun RUNTIME DESTINATION ${BEXLUNE_INSTALL_LIBEXECDIR})
install(TARGETS bexlune_webview_module LIBRARY DESTINATION ${BEXLUNE_INSTALL_LIBDIR})
install(TARGETS bexlune_atspi_module LIBRARY DESTINATION ${BEXLUNE_INSTALL_LIBDIR})

# The program's mark in the icon theme: the SVG itself, and pictures at the
# sizes desktops ask for, painted by the program's own SVG painter. Below
# 64 pixels the mark is drawn again on each size's own grid (icons/), so
# that its rows of data lie on whole pixels.
set(BEXLUNE_MARK ${PROJECT_SOURCE_DIR}/src/ui/kit/assets/mark.svg)
set(BEXLUNE_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(BEXLUNE_ICONS_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(icon_files)
foreach(size IN LISTS BEXLUNE_ICON_SIZES)
  set(source ${BEXLUNE_MARK})
  if(size LESS_EQUAL 16)
    set(source ${BEXLUNE_DESKTOP_DIR}/icons/mark-16.svg)
  elseif(size LESS_EQUAL 24)
    set(source ${BEXLUNE_DESKTOP_DIR}/icons/mark-24.svg)
  elseif(size LESS_EQUAL 32)
    set(source ${BEXLUNE_DESKTOP_DIR}/icons/mark-32.svg)
  elseif(size LESS_EQUAL 48)
    set(source ${BEXLUNE_DESKTOP_DIR}/icons/mark-48.svg)
  endif()
  set(dir ${BEXLUNE_ICONS_DIR}/${size}x${size}/apps)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${dir}/${BEXLUNE_APP_ID}.png
    COMMAND bexlune-svgpng ${source} ${size} ${dir}/${BEXLUNE_APP_ID}.png
    DEPENDS bexlune-svgpng ${source}
    COMMENT "Painting the program's icon at ${size} pixels"
    VERBATIM)
  list(APPEND icon_files ${dir}/${BEXLUNE_APP_ID}.png)
endforeach()
add_custom_target(bexlune_icons ALL DEPENDS ${icon_files})
foreach(size IN LISTS BEXLUNE_ICON_SIZES)
  install(FILES ${BEXLUNE_ICONS_DIR}/${size}x${size}/apps/${BEXLUNE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${BEXLUNE_MARK} RENAME ${BEXLUNE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The desktop entry starts the installed program by its full path, known
# only when the install runs (a package installs under its own prefix).
set(BEXLUNE_DESKTOP_FILE ${CMAKE_BINARY_DIR}/${BEXLUNE_APP_ID}.desktop)
install(CODE "
  set(BEXLUNE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/bexlune\")
  configure_file(\"${BEXLUNE_DESKTOP_DIR}/${BEXLUNE_APP_ID}.desktop.in\" \"${BEXLUNE_DESKTOP_FILE}\" @ONLY)
")
install(FILES ${BEXLUNE_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${BEXLUNE_DESKTOP_DIR}/${BEXLUNE_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${BEXLUNE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${BEXLUNE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The documents a Debian system keeps for an installed program: its
# copyright (the machine-readable format, with the licences of what is
# embedded), its changelog and its manual page, the last two compressed as
# Debian compresses them (no name or time in the gzip header, so a build
# gives the same bytes wherever it runs).
file(STRINGS ${BEXLUNE_DESKTOP_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^bexlune \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "src/cmd/bexlune/changelog starts with \"${changelog_head}\": "
                      "its first entry is for version ${PROJECT_VERSION}")
endif()
find_program(GZIP gzip REQUIRED)
set(BEXLUNE_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(doc_files)
foreach(doc changelog bexlune.1)
  add_custom_command(
    OUTPUT ${BEXLUNE_DOCS_DIR}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BEXLUNE_DOCS_DIR}
    COMMAND ${GZIP} -9nc ${BEXLUNE_DESKTOP_DIR}/${doc} > ${BEXLUNE_DOCS_DIR}/${doc}.gz
    DEPENDS ${BEXLUNE_DESKTOP_DIR}/${doc}
    COMMENT "Compressing ${doc}"
    VERBATIM)
  list(APPEND doc_files ${BEXLUNE_DOCS_DIR}/${doc}.gz)
endforeach()
add_custom_target(bexlune_docs ALL DEPENDS ${doc_files})
install(FILES ${BEXLUNE_DESKTOP_DIR}/copyright ${BEXLUNE_DOCS_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bexlune)
install(FILES ${BEXLUNE_DOCS_DIR}/bexlune.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: what the program links is found by dpkg-shlibdeps;
# what it starts or draws from at run time is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bexlune)
set(CPACK_PACKAGE_VENDOR Omrava)
set(CPACK_PACKAGE_CONTACT "Bexlune maintainers <maintainers@users.noreply.c-seed-9aa01dee.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQL client for PostgreSQL, MySQL, MariaDB and SQLite")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Bexlune is a desktop SQL client for one person: connection profiles, SSH
tunnels, schema browsing, table data with staged edits reviewed before one
commit, query tabs into a painted data grid, a log of every statement, and
a language-model assistant.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# File dialogs are zenity's; links and the sign-in open in the browser
# through xdg-open. The libraries bound on first use (lazylib.cmake) are
# opened by name, out of dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zenity, xdg-utils")
foreach(package IN LISTS BEXLUNE_LAZY_PACKAGES)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${package}")
endforeach()
# The faces other scripts are drawn from, and a keeper of the secrets (the
# Secret Service).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk, fonts-symbola, gnome-keyring")
# The build carries debug information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack adds maintainer scripts that run ldconfig for any shared object
# under /usr/lib. The program's modules are opened by their path, never
# through the linker's search path, so the package is left without them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_without_ldconfig.cmake)
include(CPack)
