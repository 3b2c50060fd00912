// One QCoreApplication for the whole test program, made before the first test runs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace torvin::test {

class QtAppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    int argc_ = 1;
    char name_[16] = "platform_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication* app_ = nullptr;
};

}  // namespace torvin::test
