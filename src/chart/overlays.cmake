# Tracking overlays of the chart: the web call and its records (no Qt).
add_library(torvin_overlays STATIC ${CMAKE_CURRENT_LIST_DIR}/overlays.cpp)
target_link_libraries(torvin_overlays PUBLIC torvin_hvlib torvin_common)
