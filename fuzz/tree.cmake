# The four tree record parsers and the merge of what they accept.
torvin_add_fuzz(tree_records_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tree_records_fuzz.cpp
  LIBS torvin_tree_load
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tree_records)
# Header-only: the do-nothing loader host it shares with the tree benchmark.
target_include_directories(tree_records_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
