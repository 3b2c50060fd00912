# Loading a generated installation into the node store.
torvin_add_bench(tree_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_bench.cpp
  LIBS torvin_tree_load torvin_test_support)
