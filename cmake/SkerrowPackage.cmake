# Packages of the installed program, from a Release build: `cpack -G DEB` (for Debian 12 and
# its kin) and `cpack -G TGZ` (the same tree to unpack anywhere), both in the build folder.
set(CPACK_PACKAGE_NAME skerrow-downloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorlin")
set(CPACK_PACKAGE_CONTACT "Quorlin <skerrow-downloader@quorlin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "browse, preview and save the game's movies from its media server")
# Lines of at most 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Skerrow File Downloader lists the content movies of the game (rooms,
newspapers, books and catalogues) as its own client publishes them, previews
each one in the Ruffle Flash engine and saves it, or every file at once in
folders like the server's with a SHA256SUMS file. It can be pointed at any
server, or at a web archive's captures of the game's servers, from the
command line.
It bundles the Ruffle engine, version ${SKERROW_ENGINE_VERSION}.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${MAKER_ADDRESS})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON) # no debug information, so no path of the build machine
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # skerrow-downloader_7_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the plugin that draws the SVG icon. The engine's helper
# process that Qt WebEngine starts (libqt6webenginecore6-bin) it names itself, from the Qt
# library's own dependency information; naming it here too would list it twice.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The DEB installs under /usr (its default); the TGZ holds skerrow-downloader-7-Linux/ with
# bin/ and share/ in it, to run from wherever it is unpacked.

include(CPack)
