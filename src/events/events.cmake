# Event, sticky-note and shipment records, note markup and the compliance journal.
add_library(torvin_events STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_email_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/note_markup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compliance_journal.cpp
)
target_link_libraries(torvin_events PUBLIC torvin_cfg torvin_common PRIVATE PkgConfig::LIBXML2)
