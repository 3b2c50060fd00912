# Painting a chart against drawing one plain polyline through the same points.
if(TORVIN_BUILD_QT)
  torvin_add_bench(chart_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cpp
    LIBS torvin_chart_qt Qt6::Gui)
endif()
