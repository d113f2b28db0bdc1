# Desktop integration, the port-161 capability and the Debian package.
# Included from the top-level CMakeLists.txt after the programs' install rules,
# so that the capability step finds OstrikDM already installed.

install(FILES ${CMAKE_CURRENT_LIST_DIR}/ostrik-dm.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ostrik-dm.svg DESTINATION share/icons/hicolor/scalable/apps)

# OstrikDM listens on UDP port 161, which only root may bind unless the program
# carries cap_net_bind_service. A staged install (DESTDIR, which cpack uses too)
# leaves that to the package's postinst: capabilities live in extended
# attributes, which package archives do not carry.
install(CODE [[
    set(ostrik_program "${CMAKE_INSTALL_PREFIX}/bin/OstrikDM")
    set(ostrik_by_hand "run as root: setcap cap_net_bind_service=+ep ${ostrik_program}")
    execute_process(COMMAND id -u OUTPUT_VARIABLE ostrik_uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    find_program(ostrik_setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        message(STATUS "OstrikDM: staged install into DESTDIR; the capability to bind UDP port 161 "
                       "is granted on the target system (the Debian package's postinst does it), or ${ostrik_by_hand}")
    elseif(NOT ostrik_uid STREQUAL "0")
        message(WARNING "OstrikDM installed without the capability to bind UDP port 161 (not installing as root); "
                        "it will only start as root unless you ${ostrik_by_hand}")
    elseif(NOT ostrik_setcap)
        message(WARNING "OstrikDM installed without the capability to bind UDP port 161: setcap was not found "
                        "(Debian package libcap2-bin); install it and ${ostrik_by_hand}")
    else()
        execute_process(COMMAND "${ostrik_setcap}" cap_net_bind_service=+ep "${ostrik_program}"
                        RESULT_VARIABLE ostrik_status ERROR_VARIABLE ostrik_error)
        if(ostrik_status EQUAL 0)
            message(STATUS "OstrikDM: granted cap_net_bind_service=+ep to ${ostrik_program}")
        else()
            message(WARNING "OstrikDM: setcap failed on ${ostrik_program}: ${ostrik_error}"
                            "It will only start as root unless the capability is granted.")
        endif()
    endif()
]])

set(OSTRIK_PACKAGE_MAINTAINER "Ostrik Device Manager developers <ostrik-dm@ostrik.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrik-dm)
set(CPACK_PACKAGE_VENDOR "Ostrik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OSTRIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "registry and network discovery of Ethernet-to-serial converters")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ostrik Device Manager is a desktop tool for taking stock of the Ethernet to\n"
    "MODBUS serial converters on a site network and of the analyzers wired behind\n"
    "them. It discovers converters by a UDP broadcast, reads each one's\n"
    "configuration over TCP and keeps a registry of converters and analyzers in a\n"
    "SQLite file, Data.db, in its working folder.\n"
    "The package also holds ostrik-scan, which takes stock of a whole site from the\n"
    "command line (several segments, subnets behind routers, many converters read\n"
    "at once) into CSV, JSON or the registry, and ostrik-sim, a converter\n"
    "simulator for trying the tools out in private network namespaces.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, no older than those they were built against,
# and what they need without linking it: the Tahoma-metric fonts the forms use
# and setcap for the postinst.
string(CONCAT CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= ${Qt6_VERSION}), libqt6gui6 (>= ${Qt6_VERSION}), libqt6widgets6 (>= ${Qt6_VERSION}), "
    "libqt6network6 (>= ${Qt6_VERSION}), libqt6serialbus6 (>= ${Qt6_VERSION}), "
    "libsqlite3-0 (>= ${SQLite3_VERSION}), libcsv3, libquazip1-qt6-1, libqt6core5compat6, libxlsxwriter4, "
    "fonts-wine, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/_CPack_Packages/")

include(CPack)
