# The connection thread: command enumeration, state machine, login.
add_library(torvin_connection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connection_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/login_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tree_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/chart_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/user_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/user_command_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/read_back.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/alarm_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/service_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/threshold_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/sticky_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/note_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/device_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/journal_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/node_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/provider_pages.cpp
)
# torvin_tree_load (tree_load.cmake) and torvin_app_settings (src/app) are defined after this
# piece; target names resolve when the build is generated.
target_link_libraries(torvin_connection PUBLIC torvin_cfg torvin_common torvin_line
  torvin_platform torvin_tree_load torvin_app_settings torvin_chart torvin_events
  Threads::Threads)
