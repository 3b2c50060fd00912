# torvinctl's core without a server (the program itself is tested end to end in tests/e2e).
if(TARGET torvin_cli_core)
  torvin_add_test(cli_core_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_core_test.cpp
    LIBS torvin_cli_core)
endif()
