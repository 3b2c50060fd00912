torvin_add_bench(line_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_bench.cpp LIBS torvin_line torvin_test_support)
