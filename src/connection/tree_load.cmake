# The tree record parsers and the tree load handlers of the connection thread.
add_library(torvin_tree_load STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tree_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_load.cpp
)
target_link_libraries(torvin_tree_load PUBLIC torvin_cfg torvin_tree torvin_events torvin_common)
