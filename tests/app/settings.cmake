torvin_add_test(app_settings_tests
  SOURCES settings_table_test.cpp config_spid_test.cpp formats_test.cpp user_settings_test.cpp
    main_menu_items_test.cpp
  LIBS torvin_app_settings)
target_compile_definitions(app_settings_tests PRIVATE TORVIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
