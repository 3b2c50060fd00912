# Conformance tests of the simulated server, through a small blocking client of their own.
torvin_add_test(sim_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sim_login_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_tree_test.cpp
  LIBS torvin_sim)
