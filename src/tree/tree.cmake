# The node store and the tree's display logic (no widgets).
add_library(torvin_tree STATIC
  ${CMAKE_CURRENT_LIST_DIR}/monitor_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_arena.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_view_state.cpp
)
target_link_libraries(torvin_tree PUBLIC torvin_cfg)
