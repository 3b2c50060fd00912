# The tree record parsers, the tree load handlers and the open-event records they read.
torvin_add_test(tree_load_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_load_records_test.cpp
  LIBS torvin_tree_load)
torvin_add_test(tree_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_load_test.cpp
  LIBS torvin_tree_load)
target_include_directories(tree_load_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
torvin_add_test(tree_load_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_load_events_test.cpp
  LIBS torvin_events)
# Reloads that skip unchanged record lines, against reloads that parse every line.
torvin_add_test(tree_reload_lines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_reload_lines_test.cpp
  LIBS torvin_tree_load torvin_test_support)
