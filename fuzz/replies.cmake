# The other replies and texts from outside: the small server replies (login, site map, metric
# labels, "gusr"), the whole chart path down to the drawing, the tracking overlays of the web
# side, and the local files and settings (config.spid, the update file, the base address, the
# wire code page).
torvin_add_fuzz(server_replies_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_replies_fuzz.cpp
  LIBS torvin_connection torvin_events torvin_tree
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/server_replies)
torvin_add_fuzz(chart_path_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_path_fuzz.cpp
  LIBS torvin_connection torvin_chart CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/chart_path)
torvin_add_fuzz(overlays_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlays_fuzz.cpp
  LIBS torvin_overlays CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/overlays)
torvin_add_fuzz(local_files_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_files_fuzz.cpp
  LIBS torvin_app_settings torvin_update torvin_hvlib torvin_common
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/local_files)
