# Backends on Qt: QSettings for the settings, the system keyring for passwords.
add_library(torvin_platform_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qsettings_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keychain_credential_store.cpp
)
target_link_libraries(torvin_platform_qt
  PUBLIC torvin_platform Qt6::Core
  PRIVATE torvin_common qt6keychain)

# The desktop's alert sounds, notifications and autostart entry.
find_package(Qt6 REQUIRED COMPONENTS Multimedia DBus)
add_library(torvin_platform_qt_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_url_opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_mail_client.cpp
)
set_target_properties(torvin_platform_qt_desktop PROPERTIES AUTOMOC ON)
target_compile_definitions(torvin_platform_qt_desktop PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
  TORVIN_DATA_DIR="${CMAKE_INSTALL_PREFIX}/share/torvin")
target_link_libraries(torvin_platform_qt_desktop
  PUBLIC torvin_cfg torvin_platform Qt6::Core
  PRIVATE Qt6::Gui Qt6::Multimedia Qt6::DBus)
