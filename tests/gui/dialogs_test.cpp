// The login and change-password dialogs through their scripted answers: the fields a user
// fills, the policy checks with their exact texts, and what the dialog returns.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "gui/shell/login_dialogs.h"

namespace torvin {
namespace {

// Fixture whose only work is in TearDown: the scripted answers are static queues, so they are
// emptied after every test.
class DialogsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Both queues are cleared, so an answer a test queued but never used cannot be taken by
        // the next test's open().
        CLoginDialog::ClearScriptedAnswers();
        CChangePasswordDialog::ClearScriptedAnswers();
    }
};

TEST_F(DialogsTest, LoginShowsTheMessageAndReturnsWhatTheUserEntered) {
    CLoginDialog dialog;
    // The last flag enables the remember box: here it is true and Remember() reports the scripted
    // true, while the next test passes false and the box is disabled.
    dialog.SetPrompt(QStringLiteral("Invalid password"), QStringLiteral("old@example.com"),
                     QString(), false, true);
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Invalid password"));
    EXPECT_FALSE(message->isHidden());

    // The scripted answer is {accepted, login, password, remember}; the login's outer spaces are
    // expected to be trimmed away by Login(), while the password is returned exactly.
    CLoginDialog::ScriptNextAnswer(
        {true, QStringLiteral(" demo@example.com "), QStringLiteral("s3|cret"), true});
    // The spy is made before open() because the scripted answer finishes the dialog without user
    // input, and the emission must not be missed.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    // open() shows the dialog window-modal rather than application-modal.
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(dialog.Login(), QStringLiteral("demo@example.com"));
    EXPECT_EQ(dialog.Password(), QStringLiteral("s3|cret"));
    EXPECT_TRUE(dialog.Remember());
}

TEST_F(DialogsTest, LoginWithoutAKeyringCannotRememberAndCancelRejects) {
    CLoginDialog dialog;
    // An empty message leaves the label hidden, and the false last flag disables the remember box.
    dialog.SetPrompt(QString(), QString(), QString(), true, false);
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("message"))->isHidden());
    EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("remember"))->isEnabled());
    // The answer asks to remember, but with the box disabled Remember() still reports false.
    CLoginDialog::ScriptNextAnswer({true, QStringLiteral("a@b"), QStringLiteral("p"), true});
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(dialog.Remember());

    // A declined answer; the same spy keeps counting, so this second finish is read at index 1.
    CLoginDialog::ScriptNextAnswer({false, {}, {}, false});
    dialog.open();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(1).at(0).toInt(), QDialog::Rejected);
}

TEST_F(DialogsTest, ChangePasswordStaysOpenUntilThePolicyPasses) {
    LoginSettings policy;
    // Only the first two policy values are set, per their comments; the cases below each break one
    // rule.
    policy.values[0] = 8;  // minimum length
    policy.values[1] = 1;  // a digit
    CChangePasswordDialog dialog;
    dialog.SetPrompt(QStringLiteral("Your password has expired."), policy,
                     QStringLiteral("demo@example.com"));
    QSignalSpy finished(&dialog, &QDialog::finished);

    struct Case {
        QString pw, confirm, problem;
    };
    // One case per refusal, each compared word for word against Problem(): too short (6 < 8), no
    // digit, then a confirmation that differs.
    const Case refused[] = {
        {QStringLiteral("short1"), QStringLiteral("short1"),
         QStringLiteral("Password too short. Paswword must be at least 8 characters.  Please "
                        "correct the error and try again.")},
        {QStringLiteral("longenough"), QStringLiteral("longenough"),
         QStringLiteral("Password must include at least one number. Please correct the error "
                        "and try again.")},
        {QStringLiteral("longenough1"), QStringLiteral("longenough2"),
         QStringLiteral("Passwords do not match. Please correct the error and try again.")},
    };
    for (const Case& c : refused) {
        CChangePasswordDialog::ScriptNextAnswer({true, c.pw, c.confirm});
        dialog.open();
        // Problem() is polled because the scripted answer is applied after open() returns; on
        // timeout the actual text is streamed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Problem() == c.problem; }, 5000))
            << dialog.Problem().toStdString();
        // A refused answer leaves the dialog open and emits no finished, so the count stays 0
        // through all three cases.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(finished.count(), 0);
    }
    // Eleven characters with a digit and a matching confirmation pass every rule, so this is the
    // first finish, at index 0.
    CChangePasswordDialog::ScriptNextAnswer(
        {true, QStringLiteral("longenough1"), QStringLiteral("longenough1")});
    dialog.open();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(dialog.NewPassword(), QStringLiteral("longenough1"));
    // Acceptance clears the last refusal text.
    EXPECT_TRUE(dialog.Problem().isEmpty());
}

}  // namespace
}  // namespace torvin
