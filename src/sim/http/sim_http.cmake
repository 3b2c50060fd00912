# The web side of the simulated server (plain C++, POSIX sockets). Included once, by whichever
# part of the build needs it first.
include_guard(GLOBAL)
add_library(tms_sim_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_http_server.cpp
)
target_link_libraries(tms_sim_http PUBLIC torvin_cfg torvin_hvlib_data Threads::Threads)
