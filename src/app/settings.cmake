# Settings table, config.spid and the start-up formats (no Qt).
add_library(torvin_app_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_spid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_menu_items.cpp
)
target_link_libraries(torvin_app_settings PUBLIC torvin_cfg torvin_platform torvin_common)
# Where an installed config.spid is found when none sits beside the program.
target_compile_definitions(torvin_app_settings PRIVATE
  TORVIN_DATA_DIR="${CMAKE_INSTALL_PREFIX}/share/torvin")
