torvin_add_test(gui_logic_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_logic_test.cpp
  LIBS torvin_gui_logic)

if(TORVIN_BUILD_QT AND TARGET torvin_gui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # Widgets without a display; no session bus (nothing reaches the user's desktop), settings
  # and autostart folders of the build tree.
  set(_gui_test_env
    QT_QPA_PLATFORM=offscreen
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvin-test-bus
    XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/xdg-config
    XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/xdg-state
    XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/xdg-runtime
    TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/xdg-runtime)
  file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/xdg-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
    OWNER_EXECUTE)
  torvin_add_test(gui_widget_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tree_item_model_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/image_list_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/desktop_parts_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tree_window_keys_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/node_menu_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/chart_window_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/events_windows_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/settings_sheet_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/main_menu_test.cpp
    LIBS torvin_gui torvin_tree torvin_app_settings Qt6::Test
    ENV ${_gui_test_env})
  set_target_properties(gui_widget_tests PROPERTIES AUTOMOC ON)
  target_include_directories(gui_widget_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)

  # The desktop against tms-sim: the program's own pieces with the real connection thread.
  if(TARGET tms-sim AND TARGET torvin_desktop AND TARGET torvin_test_support)
    torvin_add_test(gui_e2e_tests
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/desktop_e2e_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/events_e2e_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/update_check_e2e_test.cpp
      LIBS torvin_gui torvin_app_settings torvin_test_support Qt6::Test
      ENV ${_gui_test_env})
    set_target_properties(gui_e2e_tests PROPERTIES AUTOMOC ON)
    target_include_directories(gui_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(gui_e2e_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>")
    add_dependencies(gui_e2e_tests tms-sim)
  endif()

  # The chart window against tms-sim, its export compared with torvinctl's.
  if(TARGET tms-sim AND TARGET torvin_desktop AND TARGET torvin_test_support AND TARGET torvinctl)
    torvin_add_test(gui_chart_e2e_tests
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/chart_e2e_test.cpp
      LIBS torvin_gui torvin_app_settings torvin_test_support Qt6::Test
      ENV ${_gui_test_env})
    set_target_properties(gui_chart_e2e_tests PROPERTIES AUTOMOC ON)
    target_include_directories(gui_chart_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(gui_chart_e2e_tests PRIVATE TMS_SIM_PATH="$<TARGET_FILE:tms-sim>"
      TORVINCTL_PATH="$<TARGET_FILE:torvinctl>")
    add_dependencies(gui_chart_e2e_tests tms-sim torvinctl)
  endif()
endif()

if(TORVIN_BUILD_QT AND TARGET torvin_platform_qt_desktop)
  find_package(Qt6 REQUIRED COMPONENTS DBus Test)
  torvin_add_test(gui_notification_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_test.cpp
    LIBS torvin_platform_qt_desktop Qt6::DBus Qt6::Test
    ENV QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvin-test-bus
      TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp)
  set_target_properties(gui_notification_tests PROPERTIES AUTOMOC ON)
  target_include_directories(gui_notification_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The same tests on a private session bus of their own, where the fake service lives.
  find_program(DBUS_RUN_SESSION dbus-run-session)
  if(DBUS_RUN_SESSION)
    add_test(NAME gui_notifications_private_bus
      COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:gui_notification_tests>)
    set_tests_properties(gui_notifications_private_bus PROPERTIES TIMEOUT 60
      ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;TORVIN_PRIVATE_BUS=1;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
  endif()
endif()
