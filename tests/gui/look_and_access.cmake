# The desktop as users of every setup meet it: the icon legend, colour schemes, screen scales,
# the keyboard and screen readers, and the tray on either protocol.
if(TORVIN_BUILD_QT AND TARGET torvin_gui)
  torvin_add_test(gui_look_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
      ${CMAKE_CURRENT_LIST_DIR}/icon_legend_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/color_scheme_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/keyboard_access_test.cpp
    LIBS torvin_gui torvin_tree torvin_app_settings Qt6::Test
    ENV ${_gui_test_env})
  set_target_properties(gui_look_tests PROPERTIES AUTOMOC ON)
  target_include_directories(gui_look_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

# The tray through StatusNotifierItem: a fake watcher on a private session bus and an X server
# of the test's own.
find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
if(TORVIN_BUILD_QT AND TARGET torvin_gui AND XVFB_RUN AND DBUS_RUN_SESSION)
  add_executable(gui_tray_sni_tests ${CMAKE_CURRENT_LIST_DIR}/tray_sni_test.cpp)
  target_link_libraries(gui_tray_sni_tests PRIVATE torvin_cfg torvin_gui Qt6::DBus GTest::gtest)
  set_target_properties(gui_tray_sni_tests PROPERTIES AUTOMOC ON)
  add_test(NAME gui_tray_status_notifier
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24 -nolisten tcp"
      ${DBUS_RUN_SESSION} -- $<TARGET_FILE:gui_tray_sni_tests>)
  set_tests_properties(gui_tray_status_notifier PROPERTIES TIMEOUT 120
    ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/xdg-runtime;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()
