// One Qt application object for the whole test program, made before the first test runs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <utility>

namespace torvin::test {

// App is the application class the program needs (QCoreApplication, QGuiApplication or
// QApplication); `name` is its argv[0]. An application made elsewhere first is left alone.
template <typename App>
class QtAppEnvironmentOf : public ::testing::Environment {
  public:
    explicit QtAppEnvironmentOf(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = new App(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    int argc_ = 1;
    std::string name_;
    char* argv_[2] = {name_.data(), nullptr};
    App* app_ = nullptr;
};

class QtAppEnvironment : public QtAppEnvironmentOf<QCoreApplication> {
  public:
    QtAppEnvironment() : QtAppEnvironmentOf("platform_tests") {}
};

}  // namespace torvin::test
