# Installation and packages.
#
# Linux: two Debian packages made by CPack (scripts/package):
#   yundo-vpn     the client. Its executable lives in /usr/lib/yundo-vpn with
#                 the assets folder (images, the bundled proxy core and its geo
#                 data) beside it, where the client looks for them;
#                 /usr/bin/yundo-vpn starts it. The networksetup stand-in is a
#                 test tool and stays out. The core is copied from there into
#                 a private per-user directory before it runs, so the installed
#                 files stay read-only. Also a menu entry and hicolor icons
#                 rendered from the SVG logo.
#   yundo-server  the backend, run by systemd as the system user yundo-server
#                 with its data in /var/lib/yundo-server.
# macOS: yundo-vpn becomes yundo-vpn.app with the assets, the core and its geo
# data in Contents/Resources and an icon set rendered from the same logo.

set(_packaging_src ${CMAKE_SOURCE_DIR}/packaging)
set(_logo_svg ${CMAKE_SOURCE_DIR}/assets/images/logo.svg)

# Renders the logo to a square PNG of SIZE pixels at OUTPUT; appends OUTPUT to
# the list variable OUT_LIST.
function(yundo_render_logo size output out_list)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:svg2png> ${_logo_svg} ${output} ${size} ${size}
    DEPENDS svg2png ${_logo_svg}
    COMMENT "Rendering the application icon at ${size} px"
    VERBATIM)
  set(${out_list} ${${out_list}} ${output} PARENT_SCOPE)
endfunction()

if(APPLE)
  set(_iconset ${CMAKE_BINARY_DIR}/packaging/yundo-vpn.iconset)
  set(_icns ${CMAKE_BINARY_DIR}/packaging/AppIcon.icns)
  set(_iconset_pngs)
  foreach(size 16 32 128 256 512)
    math(EXPR double "${size} * 2")
    yundo_render_logo(${size} ${_iconset}/icon_${size}x${size}.png _iconset_pngs)
    yundo_render_logo(${double} ${_iconset}/icon_${size}x${size}@2x.png _iconset_pngs)
  endforeach()
  add_custom_command(
    OUTPUT ${_icns}
    COMMAND iconutil -c icns -o ${_icns} ${_iconset}
    DEPENDS ${_iconset_pngs}
    COMMENT "Making AppIcon.icns"
    VERBATIM)
  # The rule lives here, so a target here makes it; the bundle only copies it.
  add_custom_target(yundo_app_icon DEPENDS ${_icns})
  add_dependencies(yundo-vpn yundo_app_icon)
  target_sources(yundo-vpn PRIVATE ${_icns})
  set_source_files_properties(${_icns} TARGET_DIRECTORY yundo-vpn PROPERTIES
    GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)

  set(YUNDO_BUNDLE_IDENTIFIER "com.yundovpn.client" CACHE STRING "macOS bundle identifier of the client")
  set(YUNDO_MACOS_MINIMUM "10.14" CACHE STRING "Oldest macOS release the client runs on")
  configure_file(${_packaging_src}/macos/Info.plist.in ${CMAKE_BINARY_DIR}/packaging/Info.plist @ONLY)
  set_target_properties(yundo-vpn PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/packaging/Info.plist)
  # The client looks for its assets in Contents/Resources/assets.
  add_custom_target(yundo_bundle_assets ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets
            $<TARGET_BUNDLE_CONTENT_DIR:yundo-vpn>/Resources/assets
    COMMENT "Copying the assets, the proxy cores and their geo data into the bundle"
    VERBATIM)
  add_dependencies(yundo_bundle_assets yundo-vpn)
  return()
endif()

set(YUNDO_PACKAGE_MAINTAINER "云豆VPN <support@yundovpn.com>" CACHE STRING "Maintainer field of the Debian packages")

set(_client_lib lib/yundo-vpn)
set(_generated ${CMAKE_BINARY_DIR}/packaging)

# --- client -----------------------------------------------------------------
install(TARGETS yundo-vpn RUNTIME DESTINATION ${_client_lib} COMPONENT client)
# GNOME's proxy setting, loaded from beside the client when it is first used.
install(TARGETS yundo-gnome-proxy LIBRARY DESTINATION ${_client_lib}/modules COMPONENT client
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets/ DESTINATION ${_client_lib}/assets COMPONENT client
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  PATTERN xray PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${_packaging_src}/linux/yundo-vpn.sh DESTINATION bin RENAME yundo-vpn COMPONENT client)
install(FILES ${_packaging_src}/linux/yundo-vpn.desktop DESTINATION share/applications COMPONENT client)
install(FILES ${_logo_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME yundo-vpn.svg COMPONENT client)

set(_package_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  yundo_render_logo(${size} ${_generated}/icons/hicolor/${size}x${size}/apps/yundo-vpn.png _package_files)
endforeach()
install(DIRECTORY ${_generated}/icons/hicolor DESTINATION share/icons COMPONENT client)

# --- server -----------------------------------------------------------------
install(TARGETS yundo-server RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${_packaging_src}/linux/yundo-server.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${_packaging_src}/linux/yundo-server.default DESTINATION /etc/default RENAME yundo-server
  COMPONENT server)
install(FILES ${_packaging_src}/nginx/yundo-server.conf DESTINATION share/doc/yundo-server/examples
  RENAME nginx-site.conf COMPONENT server)
# The site's snippets: limits and hand-on, and the TLS settings of both TLS blocks.
install(FILES ${_packaging_src}/nginx/yundo-server-front.conf ${_packaging_src}/nginx/yundo-server-tls.conf
  DESTINATION share/doc/yundo-server/examples COMPONENT server)
# The line agent, run beside each line server's core (not started by default:
# it needs its node key and options first).
install(TARGETS yundo-node RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${_packaging_src}/linux/yundo-node.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${_packaging_src}/linux/yundo-node.default DESTINATION /etc/default RENAME yundo-node
  COMPONENT server)
# A stand-in for Alipay's gateway, for a dry run before real keys (python3 FILE).
install(FILES ${CMAKE_SOURCE_DIR}/server/tools/alipay-simulator.py DESTINATION share/doc/yundo-server/examples
  COMPONENT server)

# --- both: manual pages, changelog, copyright -------------------------------
# Debian wants these compressed with gzip -9n (no name, no time stamp).
function(yundo_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND gzip -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
endfunction()

foreach(package_component yundo-vpn:client yundo-server:server)
  string(REPLACE ":" ";" pair ${package_component})
  list(GET pair 0 package)
  list(GET pair 1 component)
  set(PACKAGE_NAME ${package})
  configure_file(${_packaging_src}/deb/changelog.in ${_generated}/${package}/changelog @ONLY)
  yundo_gzip(${_generated}/${package}/changelog ${_generated}/${package}/doc/changelog.gz)
  yundo_gzip(${_packaging_src}/linux/${package}.1 ${_generated}/${package}/man/${package}.1.gz)
  list(APPEND _package_files ${_generated}/${package}/doc/changelog.gz ${_generated}/${package}/man/${package}.1.gz)
  install(FILES ${_generated}/${package}/doc/changelog.gz ${_packaging_src}/deb/copyright
    DESTINATION share/doc/${package} COMPONENT ${component})
  install(FILES ${_generated}/${package}/man/${package}.1.gz DESTINATION share/man/man1 COMPONENT ${component})
  if(EXISTS ${_packaging_src}/deb/${package}.lintian-overrides)
    install(FILES ${_packaging_src}/deb/${package}.lintian-overrides
      DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
  endif()
endforeach()

add_custom_target(package_files ALL DEPENDS ${_package_files})

# --- CPack ------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yundo-vpn)
set(CPACK_PACKAGE_VERSION ${YUNDO_APP_VERSION})
set(CPACK_PACKAGE_CONTACT ${YUNDO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A sanitized build (scripts/test --sanitize) keeps its symbols: the
# sanitizers' suppressions match function names, and a stripped client would
# stop on the first report they are meant to silence.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${YUNDO_WEBSITE_URL})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME yundo-vpn)
# Libraries come from dpkg-shlibdeps; these are what it cannot see: the fonts
# of the Chinese texts, the emoji of the tray menu, a Secret Service for the
# login token, and what GNOME's proxy setting needs at run time (its schema,
# and dconf so that other programs read what the client writes). The proxy
# core is bundled.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS
  "gnome-keyring, fonts-noto-color-emoji, gsettings-desktop-schemas, dconf-gsettings-backend")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "desktop VPN client of the 云豆VPN service
Sign in with a 云豆VPN account, pick a line and switch acceleration on: the
client starts its bundled proxy core, which serves SOCKS on 127.0.0.1:10808,
and points the desktop's proxy setting at it (GNOME and the desktops that
read its settings, KDE Plasma), putting back what was there afterwards.
The login token is kept in the desktop's Secret Service keyring.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME yundo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libqt6sql6-psql, python3-cryptography")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "backend of the 云豆VPN client
Accounts, lines, proxy-core configurations, packages and a local payment
page, stored in SQLite or PostgreSQL. Runs as a systemd service under its own
system user with its data in /var/lib/yundo-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${_packaging_src}/deb/yundo-server/conffiles
  ${_packaging_src}/deb/yundo-server/postinst
  ${_packaging_src}/deb/yundo-server/prerm
  ${_packaging_src}/deb/yundo-server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
