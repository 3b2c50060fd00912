# The connection thread: command enumeration, state machine, login.
add_library(torvin_connection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connection_command.cpp
)
target_link_libraries(torvin_connection PUBLIC torvin_cfg torvin_common Threads::Threads)
