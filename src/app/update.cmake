# The update check (no Qt).
add_library(torvin_update STATIC ${CMAKE_CURRENT_LIST_DIR}/update_checker.cpp)
target_link_libraries(torvin_update PUBLIC torvin_hvlib torvin_common)
