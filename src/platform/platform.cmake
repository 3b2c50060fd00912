# Settings and credential stores, the autostart entry: the interfaces and in-memory backends
# (no Qt).
add_library(torvin_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
)
target_link_libraries(torvin_platform PUBLIC torvin_cfg Threads::Threads)

if(TORVIN_BUILD_QT)
  include(${CMAKE_CURRENT_LIST_DIR}/qt/qt.cmake)
endif()
