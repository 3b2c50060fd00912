torvin_add_test(line_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/line_assembler_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/line_link_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/line_pipeline_tests.cpp
  LIBS torvin_line
)
# Its own program: it replaces the global allocation functions to count the heap.
torvin_add_test(line_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_memory_tests.cpp
  LIBS torvin_line torvin_test_support
)
# The connection thread's hold on large replies (its last reply), with the thread test kit
# (thread.cmake; the name resolves when the build is generated).
torvin_add_test(line_thread_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/line_thread_memory_tests.cpp
  LIBS torvin_connection_testkit)
