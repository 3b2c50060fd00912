// One QApplication for the whole widget test program, made before the first test runs.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt_app_env.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new torvin::test::QtAppEnvironmentOf<QApplication>("gui_widget_tests"));

}  // namespace
