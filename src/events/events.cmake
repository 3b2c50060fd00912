# Event, sticky-note and shipment records.
add_library(torvin_events STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event_record.cpp
)
target_link_libraries(torvin_events PUBLIC torvin_cfg torvin_common)
