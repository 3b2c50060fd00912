# The connection thread with a scripted host and a scripted server.
if(TARGET torvin_line)
  add_library(torvin_connection_testkit STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_line_server.cpp
  )
  target_link_libraries(torvin_connection_testkit PUBLIC torvin_connection torvin_common
    GTest::gtest)

  torvin_add_test(connection_thread_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_tests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/reload_countdown_tests.cpp
    LIBS torvin_connection_testkit)
  torvin_add_test(connection_thread_contract_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_contract_tests.cpp
    LIBS torvin_connection_testkit)
  torvin_add_test(connection_login_flow_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_flow_tests.cpp
    LIBS torvin_connection_testkit)
endif()

torvin_add_test(connection_login_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_tests.cpp
  LIBS torvin_connection)

torvin_add_test(connection_command_queue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_queue_tests.cpp
  LIBS torvin_connection)
if(TARGET torvin_connection_testkit)
  torvin_add_test(connection_user_command_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_command_tests.cpp
    LIBS torvin_connection_testkit)
endif()

torvin_add_test(connection_node_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_commands_tests.cpp
  LIBS torvin_connection)
