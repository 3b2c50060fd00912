torvin_add_test(chart_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_model_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chart_window_test.cpp
  LIBS torvin_chart)
torvin_add_test(chart_graph_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_graph_test.cpp
  LIBS torvin_chart)
if(TORVIN_BUILD_QT)
  torvin_add_test(chart_render_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_render_test.cpp
    LIBS torvin_chart_qt Qt6::Gui
    ENV QT_QPA_PLATFORM=offscreen TORVIN_CHART_RENDER_DIR=${CMAKE_CURRENT_BINARY_DIR}/renders)
  target_include_directories(chart_render_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
# The chart-data sequence of the connection thread against a scripted server.
if(TARGET torvin_line)
  torvin_add_test(chart_sequence_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_sequence_test.cpp
    LIBS torvin_connection_testkit torvin_chart)
  target_include_directories(chart_sequence_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
