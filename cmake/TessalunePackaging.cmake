# Desktop integration and the Debian package (`make package`, or `cpack -G DEB` in the build
# folder). The program finds its data in <prefix>/share/tessalune beside its bin folder or in
# the XDG data folders (core/DataFiles.h), so the package installs under /usr.

if(TSL_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/tessalune.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/tessalune.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessalune)
set(CPACK_PACKAGE_VENDOR "Tessalune developers")
set(CPACK_PACKAGE_CONTACT "Tessalune developers <tessalune@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Document camera capture and page clean-up")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Shows the live picture of a USB document camera, captures pages, straightens and crops "
  "them, reads barcodes and printed text, and saves images, PDF and multi-page TIFF files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The shared libraries the programs link are found by dpkg-shlibdeps; what is loaded at run
# time (GStreamer elements, Qt platform and image plugins, fonts for watermarks) is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, qt6-qpa-plugins, qt6-image-formats-plugins, fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, gstreamer1.0-plugins-ugly")
include(CPack)
