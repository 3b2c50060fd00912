# The web side of the simulated server, checked with the client's overlay, availability and
# update calls.
if(TARGET torvin_overlays AND TARGET torvin_update)
  torvin_add_test(sim_web_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_web_test.cpp
    LIBS torvin_sim torvin_overlays torvin_update)
  target_compile_definitions(sim_web_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
  add_dependencies(sim_web_tests tms-sim)
endif()
