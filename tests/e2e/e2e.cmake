# End-to-end tests: the client core and torvinctl against tms-sim started as a child process.
# torvinctl asks the keyring (libsecret and glib threads of their own): under the thread
# sanitizer those libraries' own races are suppressed, never ours.
set(_e2e_tsan TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp)
if(TARGET tms-sim AND TARGET torvin_connection_testkit AND TARGET torvin_cli_core)
  torvin_add_test(e2e_client_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit torvin_sim
    ENV ${_e2e_tsan})
  target_include_directories(e2e_client_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_client_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(e2e_client_tests tms-sim)

  # Its own program: the trace file is process-wide.
  torvin_add_test(e2e_trace_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit torvin_sim
    ENV ${_e2e_tsan})
  target_include_directories(e2e_trace_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_trace_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(e2e_trace_tests tms-sim)
endif()

if(TARGET tms-sim AND TARGET torvinctl AND TARGET torvin_test_support)
  torvin_add_test(e2e_torvinctl_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/torvinctl_e2e_test.cpp
    LIBS torvin_test_support nlohmann_json::nlohmann_json
    ENV ${_e2e_tsan})
  target_compile_definitions(e2e_torvinctl_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>"
    TORVINCTL_PATH="$<TARGET_FILE:torvinctl>")
  add_dependencies(e2e_torvinctl_tests tms-sim torvinctl)
endif()

# torvinctl chart: the files decoded with Qt.
if(TARGET tms-sim AND TARGET torvinctl AND TARGET torvin_test_support AND TARGET torvin_chart_qt)
  torvin_add_test(e2e_chart_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_e2e_test.cpp
    LIBS torvin_test_support torvin_chart torvin_common Qt6::Gui
    ENV QT_QPA_PLATFORM=offscreen ${_e2e_tsan})
  target_compile_definitions(e2e_chart_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>"
    TORVINCTL_PATH="$<TARGET_FILE:torvinctl>")
  add_dependencies(e2e_chart_tests tms-sim torvinctl)
endif()

if(TARGET tms-sim AND TARGET torvin_connection_testkit AND TARGET torvin_cli_core)
  torvin_add_test(e2e_command_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit)
  target_include_directories(e2e_command_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_command_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(e2e_command_tests tms-sim)
endif()

# Every changing command under each failure around it, read back from the server.
if(TARGET tms-sim AND TARGET torvin_connection_testkit AND TARGET torvin_cli_core)
  torvin_add_test(e2e_at_most_once_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_most_once_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit torvin_sim
    ENV ${_e2e_tsan})
  target_include_directories(e2e_at_most_once_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_at_most_once_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(e2e_at_most_once_tests tms-sim)
endif()

# Pipelined tree loads; its own program: it listens to the process-wide trace.
if(TARGET tms-sim AND TARGET torvinctl AND TARGET torvin_connection_testkit
   AND TARGET torvin_cli_core)
  torvin_add_test(e2e_pipeline_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit torvin_sim
    ENV ${_e2e_tsan})
  target_include_directories(e2e_pipeline_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_pipeline_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>"
    TORVINCTL_PATH="$<TARGET_FILE:torvinctl>")
  add_dependencies(e2e_pipeline_tests tms-sim torvinctl)
endif()

# The fault matrix: each operation under each failure of the connection, one CTest entry per
# operation so they spread over the cores.
if(TARGET tms-sim AND TARGET torvin_connection_testkit AND TARGET torvin_cli_core)
  torvin_add_test(e2e_fault_matrix_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_matrix_e2e_test.cpp
    LIBS torvin_test_support torvin_cli_core torvin_connection_testkit torvin_sim
    ENV ${_e2e_tsan}
    TIMEOUT 240)
  target_include_directories(e2e_fault_matrix_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_fault_matrix_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(e2e_fault_matrix_tests tms-sim)
endif()
