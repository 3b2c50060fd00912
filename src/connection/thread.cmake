# The connection thread: command enumeration, state machine, login.
add_library(torvin_connection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connection_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
)
target_link_libraries(torvin_connection PUBLIC torvin_cfg torvin_common Threads::Threads)

# The state machine needs the call primitive (line.cmake, included before this piece).
if(TARGET torvin_line)
  target_sources(torvin_connection PRIVATE ${CMAKE_CURRENT_LIST_DIR}/connection_thread.cpp)
  target_link_libraries(torvin_connection PUBLIC torvin_line torvin_platform)
endif()
