# The web side of the simulated server is built here too when nothing else has included it.
include(${CMAKE_SOURCE_DIR}/src/sim/http/sim_http.cmake)

torvin_add_test(hvlib_system_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp
  LIBS torvin_hvlib_data)
torvin_add_test(hvlib_xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp
  LIBS torvin_hvlib_data)
torvin_add_test(hvlib_web_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_test.cpp
  LIBS torvin_hvlib tms_sim_http)
torvin_add_test(hvlib_sim_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_http_test.cpp
  LIBS tms_sim_http)
torvin_add_test(hvlib_overlays_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlays_test.cpp
  LIBS torvin_overlays tms_sim_http)
