# Conformance tests of the simulated server, through a small blocking client of their own.
torvin_add_test(sim_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sim_login_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_chart_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_faults_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_abuse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_installation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_strict_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_demo_rules_test.cpp
  LIBS torvin_sim)
target_compile_definitions(sim_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
add_dependencies(sim_tests tms-sim)

# One smoke test of the client's call primitive against the simulated server.
if(TARGET torvin_line)
  torvin_add_test(sim_link_smoke_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_link_smoke_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sim_link_pipeline_test.cpp
    LIBS torvin_sim torvin_line)
endif()
