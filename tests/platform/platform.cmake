torvin_add_test(platform_tests
  SOURCES settings_store_test.cpp credential_store_test.cpp
  LIBS torvin_platform)

if(TORVIN_BUILD_QT)
  # The session bus points nowhere so no test can reach the user's real keyring, and the
  # settings folder is a scratch one (the tests also move QSettings to temporary folders).
  set(_qt_test_env
    QT_QPA_PLATFORM=offscreen
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvin-test-bus
    XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/xdg-config)
  torvin_add_test(platform_qt_tests
    SOURCES qsettings_backend_test.cpp keychain_store_test.cpp
    LIBS torvin_platform_qt Qt6::Core
    ENV ${_qt_test_env})

  # The keyring round trip under a private bus with its own keyring daemon, when both exist.
  find_program(DBUS_RUN_SESSION dbus-run-session)
  find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
  if(DBUS_RUN_SESSION AND GNOME_KEYRING_DAEMON)
    foreach(_mode unlocked frozen)
      if(_mode STREQUAL "unlocked")
        set(_name keychain_session)
        set(_filter KeychainSession.*)
        set(_flag TORVIN_KEYRING_SESSION=1)
      else()
        set(_name keychain_frozen)
        set(_filter KeychainFrozen.*)
        set(_flag TORVIN_KEYRING_FROZEN=1)
      endif()
      add_test(NAME ${_name}
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/keyring_session.sh
          ${CMAKE_CURRENT_BINARY_DIR}/${_name}-home ${_mode}
          $<TARGET_FILE:platform_qt_tests> --gtest_filter=${_filter})
      set_tests_properties(${_name} PROPERTIES
        TIMEOUT 60
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${_flag}")
    endforeach()
  endif()
endif()
