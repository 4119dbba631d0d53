# Installation layout and the Debian package (`cmake --build build --target package`).
# Programs go to <prefix>/bin, shipped files to <prefix>/share/lumora, where the programs
# look for them relative to their own folder (Paths::resourcesDir), so the package needs no
# build tree and no compiled-in prefix.
include(GNUInstallDirs)

set(LUMORA_APP_ID org.lumora.Lumora)
set(LUMORA_RELEASE_DATE 2026-12-15)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_staged ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS lumora lumora-recordserver lumora-dicomtool lumora-samplegen
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Desktop entry and AppStream metainfo.
install(FILES ${_packaging}/${LUMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${_packaging}/${LUMORA_APP_ID}.metainfo.xml ${_staged}/${LUMORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_staged}/${LUMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon, drawn by the picture generator with the other pictures.
foreach(size 48 128 256)
  install(FILES ${CMAKE_BINARY_DIR}/tools/picturegen/pictures/lumora-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${LUMORA_APP_ID}.png)
endforeach()

# Man pages, compressed as Debian ships them.
set(_manpages "")
foreach(page lumora lumora-recordserver lumora-dicomtool lumora-samplegen)
  configure_file(${_packaging}/man/${page}.1 ${_staged}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${_staged}/man/${page}.1.gz
    COMMAND gzip -9nkf ${_staged}/man/${page}.1
    DEPENDS ${_packaging}/man/${page}.1
    VERBATIM)
  list(APPEND _manpages ${_staged}/man/${page}.1.gz)
endforeach()
add_custom_target(lumora_manpages ALL DEPENDS ${_manpages})
install(FILES ${_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "Lumora developers <lumora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer of patient records and DICOM images")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumora searches patient records on hospital record servers, downloads studies for offline reading and shows their images in a stack viewer, a thumbnail grid and a DICOM header listing, with radiology reports and clinical documents. Local DICOM files open straight in the stack viewer. The package also holds the companion record server, a DICOM command-line tool and a generator of synthetic sample studies.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no linked library names: the Qt platform plugins (the window), the font the pictures
# and panels are drawn with (and one for names in Chinese, Japanese and Korean), and the
# converters of RTF and Word documents.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unrtf, antiword")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
