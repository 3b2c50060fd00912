# Backends on Qt: QSettings for the settings, the system keyring for passwords.
add_library(torvin_platform_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qsettings_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keychain_credential_store.cpp
)
target_link_libraries(torvin_platform_qt
  PUBLIC torvin_platform Qt6::Core
  PRIVATE torvin_common qt6keychain)
