# Event, sticky-note, shipment and note-data readers; note, corrective-action and sticky-note
# markup. Dictionary: events.dict (pass -dict=<path> when running the libFuzzer build by hand).
torvin_add_fuzz(event_records_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_records_fuzz.cpp
  LIBS torvin_events CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/event_records)
torvin_add_fuzz(note_markup_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/note_markup_fuzz.cpp
  LIBS torvin_events CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/note_markup)
