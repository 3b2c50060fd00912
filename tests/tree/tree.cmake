# The node store and the tree's display logic.
torvin_add_test(tree_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_store_test.cpp
  LIBS torvin_tree)
torvin_add_test(tree_display_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_display_test.cpp
  LIBS torvin_tree)
torvin_add_test(tree_store_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_store_model_test.cpp
  LIBS torvin_tree)
torvin_add_test(tree_records_reuse_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_records_reuse_test.cpp
  LIBS torvin_tree_load)
torvin_add_test(tree_view_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_view_model_test.cpp
  LIBS torvin_tree)
torvin_add_test(tree_view_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_view_state_test.cpp
  LIBS torvin_tree)
torvin_add_test(tree_node_reuse_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_reuse_test.cpp
  LIBS torvin_tree)

torvin_add_test(tree_inline_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inline_text_test.cpp
  LIBS torvin_tree)
