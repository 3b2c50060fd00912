torvin_add_test(alarm_notice_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_notice_test.cpp
  LIBS torvin_gui_logic)
