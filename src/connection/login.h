// Login logic without I/O: the challenge response, the password policy and its checks, the
// application list, and the checks that keep user text from breaking a command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

// The server's password policy ("loginsettings"); all zero when the server sends none.
struct LoginSettings {
    std::array<std::int32_t, 10> values{};

    std::int32_t MinLength() const { return values[0]; }
    bool NeedsDigit() const { return values[1] != 0; }
    bool NeedsLower() const { return values[2] != 0; }
    bool NeedsUpper() const { return values[3] != 0; }
    bool NeedsNonLetter() const { return values[4] != 0; }
    std::int32_t MaxRepeat() const { return values[7]; }
    bool HasRules() const;

    bool operator==(const LoginSettings&) const = default;
};

// The record of a "loginsettings" reply: after the "+OK" lines, the first other line, fields
// 1..10 placed by the server's field order. A reply with "0 Record" (or no record line) gives
// the all-zero policy; nullopt for a reply that is not positive.
std::optional<LoginSettings> ParseLoginSettings(std::string_view reply);

// The checks of the change-password dialog, in order; nullopt when the new password passes.
// `login` feeds the name check (parts of the login's local part of 3 or more characters).
std::optional<std::string> CheckNewPassword(const LoginSettings& policy,
                                            std::string_view newPassword,
                                            std::string_view confirmPassword,
                                            std::string_view login);

// The result code of a "checklogin" reply: the decimal number of a one-line "+OK <code>".
// nullopt for anything else (more lines, a record count, a text that is no number): the
// server answered something other than a login result, which is its error, not an expiry.
std::optional<std::string> ParseLoginResultCode(std::string_view reply);

// The dialog text of the password-expired prompt for a "checklogin" result code.
std::string PasswordExpiredMessage(std::string_view resultCode);

// Whether a positive "CHANGEPASSWORD2" reply refuses the new password as recently used: the
// line after the status line starts with "1".
bool PasswordChangeRefusedAsRecent(std::string_view reply);

// Base64 of MD5(challenge bytes + "|" + password in the wire code page), from an "auth"
// reply "+ <base64 challenge>" (double quotes ignored). nullopt when the reply is no
// challenge or the challenge is not Base64.
std::optional<std::string> ChallengeResponse(std::string_view authReply, std::string_view password);

struct AppEntry {
    std::string name;
    std::string value;
    bool operator==(const AppEntry&) const = default;
};

// The pairs of a "GET_APPS" reply: "name;value" lines up to the first empty line, "+OK"
// lines skipped, pairs with an empty value left out.
std::vector<AppEntry> ParseApps(std::string_view reply);

// The two enciphered forms the provider's web addresses carry.
struct EncipheredCredentials {
    std::string login;
    std::string password;
};
EncipheredCredentials EncipherCredentials(std::string_view login, std::string_view password,
                                          std::string_view key);

// True when `value` can travel as one blank-separated argument of a command line: no blank,
// no CR, LF or other control character. Empty values are allowed (the server answers them).
bool IsSafeCommandArgument(std::string_view value);

// Messages for values refused before anything is sent.
inline constexpr std::string_view kLoginRefusedText =
    "The login may not contain blanks or line breaks. Please correct it and try again.";
inline constexpr std::string_view kSpidRefusedText =
    "The SPID may not contain blanks or line breaks. Please correct it in the settings.";
inline constexpr std::string_view kPasswordBlankText =
    "A password with blanks or line breaks cannot be sent to the server. Please choose a "
    "password without them.";
inline constexpr std::string_view kCurrentPasswordBlankText =
    "Your current password contains blanks or line breaks, so it cannot be changed from this "
    "program. Please contact your administrator.";

}  // namespace torvin
