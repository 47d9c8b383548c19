# Installing Ventorix as a desktop application, and packaging it as a .deb.
#
# `cmake --install` puts, under the prefix:
#   bin/ventorix                                  (app/CMakeLists.txt)
#   share/applications/ventorix.desktop           menu entry
#   share/icons/hicolor/<N>x<N>/apps/ventorix.png application icon, 16..256 px
#   share/icons/hicolor/scalable/apps/ventorix.svg
#   share/metainfo/com.kestrova.Ventorix.metainfo.xml  AppStream metadata
#   share/man/man1/ventorix.1.gz                  manual page
#   share/doc/ventorix/{copyright,changelog.gz}   Debian's per-package docs
#   lib/udev/rules.d/70-ventorix-barcode-reader.rules  reader access for the session user
#
# The package holds the default install component only. The stand-in service
# is a development tool and stays in the source tree: scripts/package.sh does
# not build it, and when a package is made from a tree that does, it is left
# out before packaging.

include(GNUInstallDirs)

set(VENTORIX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VENTORIX_APPSTREAM_ID com.kestrova.Ventorix)

install(FILES ${VENTORIX_PACKAGING_DIR}/ventorix.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "ventorix.png" PATTERN "ventorix.svg")
install(FILES ${VENTORIX_PACKAGING_DIR}/${VENTORIX_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# udev reads rules from <prefix>/lib/udev/rules.d for both /usr and /usr/local;
# CMAKE_INSTALL_LIBDIR would be the multiarch library directory on Debian.
install(FILES ${VENTORIX_PACKAGING_DIR}/70-ventorix-barcode-reader.rules
        DESTINATION lib/udev/rules.d)

# Debian wants the manual page and the changelog compressed with gzip -9n (no
# name or time stamp inside, so the package is reproducible). They are small:
# compress them when configuring, and configure again when they change.
find_program(VENTORIX_GZIP gzip)
set(packaging_gz_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_gz_dir})
foreach(doc ventorix.1 changelog)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${VENTORIX_PACKAGING_DIR}/${doc})
    if(VENTORIX_GZIP)
        execute_process(COMMAND ${VENTORIX_GZIP} -9 -n -c ${VENTORIX_PACKAGING_DIR}/${doc}
                        OUTPUT_FILE ${packaging_gz_dir}/${doc}.gz RESULT_VARIABLE gz_result)
        if(NOT gz_result EQUAL 0)
            message(FATAL_ERROR "Could not compress packaging/${doc}: ${gz_result}")
        endif()
        set(installed_${doc} ${packaging_gz_dir}/${doc}.gz)
    else()
        set(installed_${doc} ${VENTORIX_PACKAGING_DIR}/${doc})
    endif()
endforeach()
install(FILES ${installed_ventorix.1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VENTORIX_PACKAGING_DIR}/copyright ${installed_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ventorix)

# The version appears in three hand-written files besides project(); a release
# that forgets one of them would ship contradicting metadata.
# Each check takes the first line that matches `find` and wants @V@ in
# `expected` to be the project's version.
function(ventorix_check_version what file find expected)
    file(STRINGS ${VENTORIX_PACKAGING_DIR}/${file} line REGEX "${find}" LIMIT_COUNT 1)
    string(REPLACE "." "\\." version_regex "${PROJECT_VERSION}")
    string(REPLACE "@V@" "${version_regex}" expected "${expected}")
    if(NOT line MATCHES "${expected}")
        message(WARNING "packaging: the ${what} does not name version ${PROJECT_VERSION} first")
    endif()
endfunction()
ventorix_check_version("changelog" changelog "^ventorix " "^ventorix \\(@V@\\)")
ventorix_check_version("AppStream metadata" ${VENTORIX_APPSTREAM_ID}.metainfo.xml
                       "<release " "<release version=\"@V@\"")
ventorix_check_version("manual page" ventorix.1 "^\\.TH " "\"Ventorix @V@\"")

# --- CPack: one Debian package, "ventorix" ------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ventorix)
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova <ventorix@kestrova.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage the GPS trackers of a live-tracking account")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Desktop application with which the holder of an account on a live-tracking
service manages the account's GPS trackers: it lists the account's groups and
the trackers of each group with their state and activations, ticks trackers by
hand or with a serial barcode reader, schedules activations, switches tracker
profiles, removes pending activations and renames trackers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
# The stand-in's own install rule is in the default component too; when a
# developer packages from a build that has it, take it out before packaging.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/drop-standin.cmake [=[
file(GLOB_RECURSE standin_files "${CPACK_TEMPORARY_DIRECTORY}/*ventorix-standin*")
foreach(f IN LISTS standin_files)
    message(STATUS "Leaving the stand-in service out of the package: ${f}")
    file(REMOVE "${f}")
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/drop-standin.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps (the Qt 5 libraries, libstdc++, libc).
# The service is reached over HTTPS and its chain ends at a root of the
# system's trust store, which ca-certificates provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VENTORIX_PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/standin-data/" "__pycache__")

include(CPack)
