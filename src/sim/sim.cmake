# The simulated monitoring server: a library for in-process tests and the tms-sim program.
include(${CMAKE_CURRENT_LIST_DIR}/http/sim_http.cmake)

add_library(torvin_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audit_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
)
target_link_libraries(torvin_sim PUBLIC torvin_cfg torvin_common tms_sim_http
  nlohmann_json::nlohmann_json Threads::Threads)

add_executable(tms-sim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tms-sim PRIVATE torvin_sim torvin_version)
set_target_properties(tms-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
