torvin_add_test(app_settings_tests
  SOURCES settings_table_test.cpp config_spid_test.cpp formats_test.cpp
  LIBS torvin_app_settings)
