# The Debian package, included from the top-level CMakeLists.txt when the window is built.
# Installs the component "deb" under /usr: the programs in /usr/bin, the launcher, icons,
# manual pages, AppStream metadata and the package's documents under /usr/share. Its
# rules are left out of a plain `cmake --install`, which makes the portable copy. The
# installed program keeps its profiles in ~/.config/tessarine (src/platform/profile_folder.h),
# so the package owns no file of the user's and has no maintainer scripts: installing over
# an older version and removing it leave every profile, stamp and log where it is.

include(GNUInstallDirs)
set(TESS_PACKAGE_MAINTAINER "Tessarine maintainers <maintainers@tessarine.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(_tess_pkg ${PROJECT_BINARY_DIR}/packaging)
set(_tess_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessarine)

# The launcher names the program and icon by name: both are on the system's paths.
set(TESS_EXEC tessarine)
set(TESS_TRYEXEC tessarine)
set(TESS_ICON tessarine)
configure_file(packaging/tessarine.desktop.in ${_tess_pkg}/tessarine.desktop @ONLY)
unset(TESS_EXEC)
unset(TESS_TRYEXEC)
unset(TESS_ICON)
configure_file(packaging/changelog.in ${_tess_pkg}/changelog @ONLY)

# Manual pages and the changelog are installed compressed, without a time in the gzip
# header, so that the same sources give the same package.
set(_tess_gz)
foreach(_src packaging/tessarine.1 packaging/tessarine-cli.1 ${_tess_pkg}/changelog)
  get_filename_component(_name ${_src} NAME)
  get_filename_component(_abs ${_src} ABSOLUTE)
  add_custom_command(OUTPUT ${_tess_pkg}/${_name}.gz
    COMMAND gzip -9 -n -c ${_abs} > ${_tess_pkg}/${_name}.gz
    DEPENDS ${_abs})
  list(APPEND _tess_gz ${_tess_pkg}/${_name}.gz)
endforeach()
add_custom_target(tess_package_files ALL DEPENDS ${_tess_gz})

install(TARGETS tessarine tessarine-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_tess_pkg}/tessarine.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/tessarine.png
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/tessarine.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/tessarine.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_tess_pkg}/tessarine.1.gz ${_tess_pkg}/tessarine-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/copyright ${_tess_pkg}/changelog.gz
        DESTINATION ${_tess_doc} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-way sync of a folder tree and its copy on a removable drive")
# The long description (CPack puts the summary above it and indents its lines).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tessarine keeps a working folder tree on the local disk and its copy on a
removable drive in step, both ways. It copies what changed since the last
copy in either direction, asks on conflicts and before deleting a local file,
sends deleted files to the desktop's Trash and logs every decision. The
window is in Japanese; tessarine-cli runs the same sync from the command line.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link come from dpkg-shlibdeps, never from a list here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a Japanese font the window shows empty boxes; without Qt's translations the
# buttons still read in Japanese (the program sets their texts itself).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
# One package of the component "deb" alone.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
