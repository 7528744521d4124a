# The Debian package, made by cpack from the install tree (scripts/package drives it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravikhub)
set(CPACK_PACKAGE_VENDOR Ravik)
set(CPACK_PACKAGE_CONTACT "Ravik <hub@ravikos.com>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(RAVIKHUB_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, update and monitor the cryptocurrency miners of a farm")
# The extended description; cpack writes the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "RavikHUB is for people who run farms of cryptocurrency-mining machines with
the RavikOS firmware family. From one workstation it finds the miners on the
local network, installs firmware on many of them at once, keeps every
monitored miner connected to the maker's monitoring server and diagnoses the
way to the mining pools.
.
The package holds the desktop application, ravikhub-cli for scripts, and the
monitoring agent as a systemd service (ravikhub-agent.service, and the
template ravikhub-agent@.service for several agents on one host, one a site).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${RAVIKHUB_HOMEPAGE_URL})
# Library dependencies come from dpkg-shlibdeps. The one other thing the program cannot do
# without is a file it opens at run time: the Material icon font its icons are drawn with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk, qt6-translations-l10n, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

# Debian's documentation files.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/changelog.Debian.in ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian VERBATIM)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ravikhub)
# Tags that concern uploads to Debian's archive, not a vendor's package.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ravikhub)

include(CPack)
