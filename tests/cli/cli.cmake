# torvinctl's core without a server (the program itself is tested end to end in tests/e2e).
if(TARGET torvin_cli_core)
  torvin_add_test(cli_core_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_core_test.cpp
    LIBS torvin_cli_core)
endif()

if(TARGET torvinctl AND TARGET tms_sim_http)
  torvin_add_test(cli_web_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/torvinctl_web_test.cpp
    LIBS tms_sim_http torvin_test_support)
  target_compile_definitions(cli_web_tests PRIVATE TORVINCTL_PATH="$<TARGET_FILE:torvinctl>")
  add_dependencies(cli_web_tests torvinctl)
endif()

if(TARGET torvin_cli_core)
  torvin_add_test(cli_user_command_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_command_cli_test.cpp
    LIBS torvin_cli_core)
endif()
