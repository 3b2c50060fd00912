include(${CMAKE_SOURCE_DIR}/src/sim/http/sim_http.cmake)
torvin_add_test(update_checker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_checker_test.cpp
  LIBS torvin_update tms_sim_http)
