// The login states: the automatic login after connecting, the login dialog, and the
// password-expiry and password-change exchanges.
#include "common/trace.h"
#include "connection/connection_thread.h"

namespace torvin {
namespace {
using C = ConnectionCommand;
using Tray = IConnectionHost::TrayImage;

constexpr const char* kNewPasswordPrompt = "Please enter new password.";
constexpr const char* kNetworkErrorText =
    "A network error has occurred.  Please try logging in again.";
}  // namespace

void CTorvinConnectionThread::HandleConnected() {
    connectCountdown_ = 0;
    host_.SetTrayTip("Torvin™ is connected to the server.\n\rNow attempting to logon...");
    if (!IsSafeCommandArgument(settings_.spid)) {
        Trace("ERROR: the SPID cannot be sent on a command line");
        QueueCommand(C::DISCONNECT);
        Notify(std::string(kSpidRefusedText), MessageIcon::Error);
        return;
    }
    // A connection lost here retries on the connect timer; without it the client would stay
    // "not connected" until the user asked.
    if (!Call("spid " + settings_.spid + "\r\n")) return LoginSequenceFailed();

    std::string refusal;
    // Without a login and a password nothing can be authenticated: the dialog asks first
    // (an "auth" with an empty login only draws a refusal).
    const bool haveCredentials = !settings_.login.empty() && !settings_.password.empty();
    if (!logonPromptRequested_ && haveCredentials) {
        AuthResult r = AuthenticateEx();
        if (r == AuthResult::Ok) {
            host_.SetTrayTip("Torvin™ is connected");
            SetRefreshCountdown(0);
            if (!CheckLogin()) return;
            const bool expired = LoginResultCode() != "0";
            changingExpiredPassword_ = expired;
            QueueCommand(expired ? C::PASSWORD_EXPIRED : C::AUTHENTICATED);
            return;
        }
        if (r == AuthResult::ServerError) return OnLoginServerError();
        if (r == AuthResult::Rejected) {
            // The remembered password was refused: it is of no use any more.
            ForgetRememberedPassword();
            Report(ConnectionProblem::Kind::LoginRefused, ErrorText(), "resp");
        }
        if (r == AuthResult::Refused) {
            refusal = ErrorText();
            Report(ConnectionProblem::Kind::LoginRefused, refusal);
        }
        if (r == AuthResult::Failed) {
            // No answer, or no challenge: not a refusal of the password.
            std::string text = ErrorText();
            Report(ConnectionProblem::Kind::ServerError, text.empty() ? "no reply" : text, "auth");
        }
    }
    logonPromptRequested_ = false;
    CloseAllCharts();
    FreeNodesAndTree();
    {
        std::lock_guard lock(dataMutex_);
        errorText_ = refusal;
    }
    SetRefreshEnabled(true);
    QueueCommand(C::PROMPTLOGON);
}

void CTorvinConnectionThread::HandlePromptLogon() {
    SetRefreshCountdown(0);
    LoginPrompt prompt;
    prompt.message = ErrorText();
    prompt.login = settings_.login;
    prompt.password = settings_.password;
    prompt.remember = settings_.rememberPassword;
    prompt.canRemember = !keyringNoticeShown_;
    std::optional<LoginPrompt> answer = AskLogin(std::move(prompt));
    if (!answer) {
        QueueCommand(C::DISCONNECT);
        return;
    }
    {
        std::lock_guard lock(dataMutex_);
        settings_.login = answer->login;
        settings_.password = answer->password;
        settings_.rememberPassword = answer->remember;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        AuthResult r = AuthenticateEx();
        if (r == AuthResult::Ok) {
            if (!CheckLogin()) return;
            if (LoginResultCode() != "0") {
                changingExpiredPassword_ = true;
                QueueCommand(C::PASSWORD_EXPIRED);
                return;
            }
            SaveCredentials();
            QueueCommand(C::AUTHENTICATED);
            host_.ShowTreeWindow(settings_.showTreeWindow);
            lastReply_.clear();
            return;
        }
        std::string err = ErrorText();
        if (r == AuthResult::Refused) {
            Report(ConnectionProblem::Kind::LoginRefused, err);
            return;
        }
        if (r == AuthResult::ServerError) return OnLoginServerError();
        if (r == AuthResult::Rejected) {
            TraceF("Login failure.  Try = %d.  Result = %s", attempt, err.c_str());
            Report(ConnectionProblem::Kind::LoginRefused, err, "resp");
            if (err.size() > 4) {
                std::lock_guard lock(dataMutex_);
                errorText_ = err.substr(4);
            }
            ForgetRememberedPassword();
            return;  // the dialog comes back at the next step with the server's text
        }
        TraceF("Login failure - timeout issue.  Try = %d.  Result = %s", attempt, err.c_str());
        {
            std::lock_guard lock(dataMutex_);
            errorText_ = kNetworkErrorText;
        }
        if (attempt == 1 && !StopAwareWait(options_.loginRetryWait)) return;
    }
    Report(ConnectionProblem::Kind::ServerError, kNetworkErrorText, "auth");
    QueueCommand(C::RECONNECT);
    Trace("max retries reached trying to log in");
}

void CTorvinConnectionThread::HandlePasswordExpired() {
    LoadLoginSettings();
    // On the user's request the password has not expired, and Cancel keeps the session.
    const bool asked = passwordChangeAsked_.exchange(false);
    std::string message =
        asked ? std::string(kNewPasswordPrompt) : PasswordExpiredMessage(LoginResultCode());
    std::optional<std::string> newPassword =
        AskNewPassword(message, Policy().value_or(LoginSettings{}));
    if (!newPassword) {
        QueueCommand(changingExpiredPassword_ ? C::DISCONNECT : C::AUTHENTICATED);
        return;
    }
    newPassword_ = *newPassword;
    QueueCommand(C::CHANGE_PASSWORD);
}

void CTorvinConnectionThread::HandleChangePassword() {
    host_.SetTrayIcon(Tray::LoggedIn, 0);
    LoadLoginSettings();
    // A password that has expired must not lead to AUTHENTICATED: until the change succeeds the
    // user is asked again, or disconnected on Cancel.
    const bool expired = changingExpiredPassword_;
    auto failed = [&] {
        if (expired) {
            QueueCommand(C::PASSWORD_EXPIRED);
        } else {
            host_.OfferPasswordChange();
            QueueCommand(C::AUTHENTICATED);
        }
    };
    // Both passwords travel as plain arguments: refuse what would split the command.
    if (!IsSafeCommandArgument(newPassword_) || newPassword_.empty()) {
        Notify(std::string(kPasswordBlankText), MessageIcon::Warning);
        QueueCommand(C::PASSWORD_EXPIRED);
        return;
    }
    if (!IsSafeCommandArgument(settings_.password)) {
        Notify(std::string(kCurrentPasswordBlankText), MessageIcon::Error);
        QueueCommand(C::DISCONNECT);
        return;
    }
    bool ok = Call("CHANGEPASSWORD2 " + newPassword_ + " " + settings_.password + "\r\n");
    if (!ok) {
        Notify("The server encountered an error trying 'Change Password'", MessageIcon::Error,
               "ERROR");
        Report(ConnectionProblem::Kind::ServerError, lastReply_, "CHANGEPASSWORD2");
        return failed();
    }
    if (lastReply_.rfind("+OK", 0) == 0) {
        if (PasswordChangeRefusedAsRecent(lastReply_)) {
            {
                std::lock_guard lock(dataMutex_);
                loginResultCode_ = "5";
            }
            QueueCommand(C::PASSWORD_EXPIRED);
            if (!expired) QueueCommand(C::AUTHENTICATED);
            return;
        }
        if (settings_.rememberPassword) ForgetRememberedPassword();
        {
            // The old password is of no use any more, remembered or only held for the run.
            std::lock_guard lock(dataMutex_);
            settings_.password.clear();
        }
        newPassword_.clear();
        changingExpiredPassword_ = false;
        Notify("Your password has been changed. Please login with your new password.",
               MessageIcon::Information);
        Logout();
        if (!expired) QueueCommand(C::AUTHENTICATED);
        return;
    }
    Notify("Password could not be changed. Please try again.", MessageIcon::Error);
    failed();
}

void CTorvinConnectionThread::HandleSaveCredentials() {
    SaveCredentials();
    QueueCommand(previousState_);
}

}  // namespace torvin
