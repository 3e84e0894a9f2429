# Installation and the Debian package (`make package`, or `cpack` in the build folder).
#
# Installed layout under the prefix (/usr in the package):
#   bin/movarix, bin/movarix-demo, bin/movarix-rows
#   share/movarix/movarix-help.html        the home page; the program looks for it at
#                                          ../share/movarix/ from its own folder, so these two
#                                          folder names are fixed here, not taken from
#                                          GNUInstallDirs (see src/runtime/program_folders.h)
#   share/movarix/person-nanodet.onnx      the person detector's net, found there the same way
#                                          (when `make model` has fetched and converted it)
#   share/applications/movarix.desktop     the menu entry
#   share/icons/hicolor/NxN/apps/movarix.png
#   share/doc/movarix/copyright            the licence, in Debian's machine-readable format
#   share/doc/movarix/changelog.gz         the package's changelog (resources/debian/changelog)
#   share/doc/movarix/examples/movarix.ini every setting at its default, with what it does
# An installed program keeps its recordings in the user's data folder, never under the prefix.

# Installing and packaging take what is built and build nothing themselves: `make package` builds
# first, and the package test run by ctest must not relink programs other tests are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(MOVARIX_PROGRAMS movarix movarix-demo)
if(TARGET movarix-rows)
  list(APPEND MOVARIX_PROGRAMS movarix-rows)
endif()
install(TARGETS ${MOVARIX_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/resources/movarix-help.html DESTINATION share/movarix)
install(FILES ${MOVARIX_MODEL_DIR}/person-nanodet.onnx DESTINATION share/movarix OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/resources/movarix.desktop DESTINATION share/applications)
# scripts/make_icons.sh makes these from the program's own art.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION share/icons)
# Debian's policy wants a changelog in every package, compressed with gzip -9n (no name, no time
# stamp): made here when CMake configures, and again when it changes.
set(MOVARIX_CHANGELOG ${CMAKE_SOURCE_DIR}/resources/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MOVARIX_CHANGELOG})
execute_process(COMMAND gzip -9 -n -c ${MOVARIX_CHANGELOG}
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
  DESTINATION share/doc/movarix)
install(FILES ${CMAKE_SOURCE_DIR}/resources/movarix.ini DESTINATION share/doc/movarix/examples)

if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 1.1.0)
endif()

# What the camera and stream paths load at run time through GStreamer, which the linker cannot
# see: Qt Multimedia's camera (v4l2src, videoconvert), HTTP MJPEG (souphttpsrc, multipartdemux,
# jpegdec), RTSP (rtspsrc, the RTP depayloaders), files (filesrc, decodebin, the demuxers),
# frames out through appsink; H.264 and the other common camera codecs decode in libav.
# plugins-bad only adds parsers decodebin can do without; as a recommendation it would pull in
# 65 more packages (GTK, SDL, ...) and 127 MB on Debian 12, so it is only suggested.
set(MOVARIX_GSTREAMER_DEPENDS
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  gstreamer1.0-libav)
set(MOVARIX_GSTREAMER_SUGGESTS
  gstreamer1.0-plugins-bad)
# The window's texts are Chinese: without a CJK font they show as boxes.
set(MOVARIX_FONT_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME movarix)
set(CPACK_PACKAGE_VENDOR Movarix)
set(CPACK_PACKAGE_CONTACT "Movarix developers <developers@movarix.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam monitor that sounds an alarm on movement and records")
# CPack puts the summary first and indents the rest as the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Movarix shows the live picture of a webcam, compares each new picture with the
previous one and sounds an alarm when the picture changes more than the user
allows. While recording is on it keeps every moment in a database that its
player shows back as a slide show.

movarix-demo runs the same program on a simulated camera, and movarix-rows
lists the recorded rows and exports their pictures.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link (Qt, libjpeg-turbo, SQLite, the C++ runtime) come from
# dpkg-shlibdeps on the built executables; only what is loaded at run time is listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${MOVARIX_GSTREAMER_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${MOVARIX_FONT_RECOMMENDS}")
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_SUGGESTS "${MOVARIX_GSTREAMER_SUGGESTS}")
include(CPack)
