# Event-side records, note markup, request lines and the compliance journal logic.
torvin_add_test(events_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_records_test.cpp
  LIBS torvin_events)
torvin_add_test(events_note_markup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_note_markup_test.cpp
  LIBS torvin_events)
torvin_add_test(events_requests_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_requests_test.cpp
  LIBS torvin_events)
torvin_add_test(events_journal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_journal_test.cpp
  LIBS torvin_events)
