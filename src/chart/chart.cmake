# The chart model, the window logic without a window, the drawing against a surface interface,
# and the CSV export (no Qt).
add_library(torvin_chart STATIC
  ${CMAKE_CURRENT_LIST_DIR}/chart_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_window_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_overlay_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_export.cpp
)
target_link_libraries(torvin_chart PUBLIC torvin_overlays torvin_tree torvin_app_settings
  torvin_platform torvin_common)

# The QPainter surface and the image files; the sources live with the other Qt platform code.
if(TORVIN_BUILD_QT)
  find_package(GIF REQUIRED)
  add_library(torvin_chart_qt STATIC
    ${CMAKE_SOURCE_DIR}/src/platform/qt/qt_chart_surface.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/qt/chart_image_export.cpp
  )
  target_link_libraries(torvin_chart_qt PUBLIC torvin_chart Qt6::Gui PRIVATE GIF::GIF)
endif()
