# The desktop client, one folder per feature: shell/ (main frame, tray, login and messages, the
# connection thread's host, the program), tree/ (the tree window), commands/ (the user commands
# and the command dialog), chart/, events/ and settings/. Each feature takes its section of the
# host's calls through a handler of its own. Its logic without Qt (tray blink, window
# placement) builds in every configuration; the widgets, the host and the program only with Qt.
add_library(torvin_gui_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell/tray_blink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/alarm_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell/window_placement.cpp
)
set_target_properties(torvin_gui_logic PROPERTIES AUTOMOC OFF)
target_link_libraries(torvin_gui_logic PUBLIC torvin_cfg torvin_platform)

if(TORVIN_BUILD_QT)
  find_package(Qt6 REQUIRED COMPONENTS Svg Multimedia DBus PrintSupport)

  add_library(torvin_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tree/image_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree/tree_item_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree/tree_filter_proxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree/torvin_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree/tree_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands/command_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands/commands_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands/confirmation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands/node_command_controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chart/chart_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chart/chart_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chart/chart_dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chart/torvin_chart_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chart/chart_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/events_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/journal_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/journal_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/note_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/open_events_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events/sticky_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/settings_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/settings_sheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/user_settings_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/start_behavior_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/chart_defaults_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/about_box.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/update_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/debug_log_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings/program_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/tray_icon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/alarm_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/icon_legend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/color_scheme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/accessible_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/login_dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/shell_dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/single_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/qt_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/main_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/tree_print.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/risen_node.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell/main_frame.cpp
  )
  set_target_properties(torvin_gui PROPERTIES AUTOMOC ON)
  target_compile_definitions(torvin_gui PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII)
  target_link_libraries(torvin_gui PUBLIC torvin_gui_logic torvin_connection torvin_tree
    torvin_app_settings torvin_update
    torvin_platform_qt_desktop torvin_chart_qt Qt6::Widgets Qt6::Network Qt6::Svg
    Qt6::PrintSupport Qt6::DBus)
  qt_add_resources(torvin_gui torvin_icons PREFIX /torvin BASE ${CMAKE_CURRENT_LIST_DIR}/resources
    FILES
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/torvin.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/tray-offline.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/tray-connected.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/tray-loggedin.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-green-a.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-green-b.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-yellow-a.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-yellow-b.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-red-a.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-red-b.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-black-a.svg
      ${CMAKE_CURRENT_LIST_DIR}/resources/icons/alert-black-b.svg)

  set(TORVIN_SOUNDS greenalert.wav yellowalert.wav redalert.wav deadalert.wav)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/shell/desktop_main.cpp)
    add_executable(torvin_desktop ${CMAKE_CURRENT_LIST_DIR}/shell/desktop_main.cpp)
    # The project's driver script is called "torvin" at the top of the tree; the program
    # gets a name of its own.
    set_target_properties(torvin_desktop PROPERTIES AUTOMOC ON OUTPUT_NAME torvin-desktop
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    target_link_libraries(torvin_desktop PRIVATE torvin_gui torvin_app_settings torvin_version
      torvin_platform_qt PkgConfig::LIBXML2)
    # The alert sounds beside the program, where it looks for them.
    foreach(sound IN LISTS TORVIN_SOUNDS)
      add_custom_command(TARGET torvin_desktop POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:torvin_desktop>/sounds
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${CMAKE_CURRENT_LIST_DIR}/resources/sounds/${sound}
          $<TARGET_FILE_DIR:torvin_desktop>/sounds/${sound})
    endforeach()

    include(GNUInstallDirs)
    install(TARGETS torvin_desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(TRANSFORM TORVIN_SOUNDS PREPEND ${CMAKE_CURRENT_LIST_DIR}/resources/sounds/
      OUTPUT_VARIABLE sound_files)
    install(FILES ${sound_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/torvin/sounds)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/torvin.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/icons/torvin.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
endif()
