# Reply framing under arbitrary bytes and chunkings. Dictionary: reply_assembler.dict
# (pass -dict=<path> when running the libFuzzer build by hand).
torvin_add_fuzz(reply_assembler_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reply_assembler_fuzz.cpp
  LIBS torvin_line
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/reply_assembler
)
