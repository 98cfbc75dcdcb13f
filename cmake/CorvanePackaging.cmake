# Debian packages (cpack -G DEB, run by scripts/package.sh on a build
# configured with the prefix /usr):
#   corvane          the programs, their desktop entries and icons, the DVD plug-in
#   libcorvane5      libcorvane.so.5 and libcorvane-qt.so.5
#   libcorvane-dev   the headers, the CMake package, the pkg-config files and
#                    the API reference
# The media libraries and SDL are loaded at run time, so the packages name
# them themselves; what is linked, dpkg-shlibdeps finds.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_CONTACT "The Corvane developers <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Media components for Linux desktop programs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The install rules write absolute paths (desktop entries) from the prefix:
# packaging installs under DESTDIR with the real prefix, the build's own
# (CPACK_INSTALL_PREFIX may name another).
set(CPACK_SET_DESTDIR ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Programs Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own kit libraries lie in the kit's package, not on the build machine.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CORVANE_LIB_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# The media libraries the kit binds at run time (FFmpeg 5.1 of Debian 12).
set(CORVANE_MEDIA_PACKAGES
    "libavcodec59, libavformat59, libavutil57, libavfilter8, libavdevice59, libswscale6, libswresample4")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcorvane5)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CORVANE_MEDIA_PACKAGES}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libsdl1.2debian, corvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Corvane media components: shared libraries
 A player that shows a file, an address or a DVD title inside a window of
 the host program, an encoder that runs transcoding tasks described in the
 familiar command-line style, a probe that describes media and a logger, over
 the FFmpeg libraries and SDL 1.2, which are loaded at run time.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcorvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libcorvane5 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "cmake | pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Corvane media components: development files
 The headers, the CMake package (find_package(Corvane)), the pkg-config files
 (corvane, corvane-qt) and the API reference of the Corvane kit. The headers
 need the standard library alone (Qt 6 for the Qt parts), none of the media
 libraries.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libcorvane5 (= ${PROJECT_VERSION}), libsdl1.2debian, ${CORVANE_MEDIA_PACKAGES}")
# Encrypted discs need libdvdcss, which Debian builds through libdvd-pkg (contrib).
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "libdvd-pkg")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "Lumeview, Discfold and the corvane command line
 Lumeview plays video and audio files and DVD titles; Discfold rips DVD
 titles into MP4 files; corvane probes, transcodes, rips and plays from a
 shell. Built on the Corvane kit.")

include(CPack)
