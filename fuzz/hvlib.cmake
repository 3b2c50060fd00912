include(${CMAKE_SOURCE_DIR}/src/sim/http/sim_http.cmake)
torvin_add_fuzz(hvlib_typed_xml_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/hvlib_typed_xml_fuzz.cpp
  LIBS torvin_hvlib_data CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hvlib_typed_xml)
torvin_add_fuzz(hvlib_http_head_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/hvlib_http_head_fuzz.cpp
  LIBS torvin_hvlib_data tms_sim_http CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hvlib_http_head)
