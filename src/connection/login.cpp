/*
 * Parses and checks the login exchange without doing any I/O. It splits server replies into lines
 * and semicolon fields, turns a "loginsettings" record into a LoginSettings, and checks a new
 * password against that policy. It also reads "checklogin" and "CHANGEPASSWORD2" replies, builds
 * the challenge response, and parses the application list. SplitLines and SplitFields serve both
 * ParseLoginSettings and ParseApps; callers pass the reply text they received and act on what
 * comes back.
 */
#include "connection/login.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/codepage.h"
#include "common/credential_cipher.h"
#include "common/crypto.h"

namespace torvin {
namespace {

// Returns views into `text`, so `text` must outlive them. A trailing CR is dropped, and a final
// "\n" yields an empty last line: "a\r\nb\n" gives "a", "b", "". Empty text gives one empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Always yields at least one field, keeping empty ones: "a;;b" gives "a", "", "b", and "" gives
// one empty field.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t semi = line.find(';', start);
        if (semi == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, semi - start));
        start = semi + 1;
    }
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `fmt` must consume exactly one int; output longer than 255 characters is cut off.
std::string Format(const char* fmt, int value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// Characters, not bytes: a UTF-8 continuation byte does not start a character.
std::size_t CharCount(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counts runs of equal bytes, not characters. With maxRepeat 2, "aaab" reaches run 3 at the third
// 'a' and returns true.
bool HasRepeatRunLongerThan(std::string_view s, int maxRepeat) {
    int run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        run = (i > 0 && s[i] == s[i - 1]) ? run + 1 : 1;
        if (run > maxRepeat) return true;
    }
    return false;
}

// Uses the login's part before '@', or the whole login if it has none, split at ASCII
// non-alphanumerics; bytes of 0x80 and up stay in a part. For "jo.smith@x" the parts are "jo",
// which is too short, and "smith", so "Smith1!" is a hit. `check` clears the part after each test,
// and the last part is tested after the loop.
bool ContainsPartOfName(std::string_view password, std::string_view login) {
    std::string_view local = login.substr(0, login.find('@'));
    std::string pw = Lower(password);
    std::string part;
    auto check = [&] {
        bool hit = part.size() >= 3 && pw.find(part) != std::string::npos;
        part.clear();
        return hit;
    };
    for (char c : local) {
        if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) {
            part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (check()) {
            return true;
        }
    }
    return check();
}

}  // namespace

// True for any nonzero place, including the places no named accessor reads.
bool LoginSettings::HasRules() const {
    return std::any_of(values.begin(), values.end(), [](std::int32_t v) { return v != 0; });
}

// "+OK" may appear anywhere in the reply. Only the first record line is read; missing fields stay
// 0, and text that is not a number reads as 0 through atoi.
std::optional<LoginSettings> ParseLoginSettings(std::string_view reply) {
    if (reply.find("+OK") == std::string_view::npos) return std::nullopt;
    LoginSettings policy;
    if (reply.find("0 Record") != std::string_view::npos) return policy;
    for (std::string_view line : SplitLines(reply)) {
        if (line.find("+OK") != std::string_view::npos) continue;
        // An empty line or "." before any record leaves the all-zero policy.
        if (line.empty() || line == ".") break;
        // Field 0 is ignored; fields 1..10 go to these places of the record.
        static constexpr int kPlace[11] = {-1, 5, 6, 1, 4, 3, 2, 0, 7, 8, 9};
        std::vector<std::string_view> fields = SplitFields(line);
        for (std::size_t f = 1; f < fields.size() && f <= 10; ++f) {
            policy.values[static_cast<std::size_t>(kPlace[f])] =
                std::atoi(std::string(fields[f]).c_str());
        }
        break;
    }
    return policy;
}

// Returns the text of the first check that fails. The match check and the blank check apply even
// under an all-zero policy.
std::optional<std::string> CheckNewPassword(const LoginSettings& policy,
                                            std::string_view newPassword,
                                            std::string_view confirmPassword,
                                            std::string_view login) {
    if (newPassword != confirmPassword)
        return "Passwords do not match. Please correct the error and try again.";
    if (!IsSafeCommandArgument(newPassword)) return std::string(kPasswordBlankText);
    auto any = [&](auto pred) {
        return std::any_of(newPassword.begin(), newPassword.end(),
                           [&](char c) { return pred(static_cast<unsigned char>(c)); });
    };
    // Length counts UTF-8 characters. With MinLength 8, "pässwort" is 9 bytes but 8 characters, so
    // it passes.
    if (policy.MinLength() > 0 &&
        CharCount(newPassword) < static_cast<std::size_t>(policy.MinLength()))
        return Format(
            "Password too short. Paswword must be at least %d characters.  Please correct the "
            "error and try again.",
            policy.MinLength());
    if (policy.NeedsDigit() && !any([](unsigned char c) { return std::isdigit(c) != 0; }))
        return "Password must include at least one number. Please correct the error and try "
               "again.";
    // The lower and upper case tests accept only ASCII letters.
    if (policy.NeedsLower() && !any([](unsigned char c) { return c >= 'a' && c <= 'z'; }))
        return "Password must include at least one lower case character. Please correct the "
               "error and try again.";
    if (policy.NeedsUpper() && !any([](unsigned char c) { return c >= 'A' && c <= 'Z'; }))
        return "Password must include at least one upper case character. Please correct the "
               "error and try again.";
    if (policy.NeedsNonLetter() && !any([](unsigned char c) { return std::isalpha(c) == 0; }))
        return "Password must include at least one number or symbol. Please correct the error "
               "and try again.";
    if (policy.MaxRepeat() > 0 && HasRepeatRunLongerThan(newPassword, policy.MaxRepeat()))
        return Format(
            "Password has repeating characters. Max repeat is %d.  Please correct the error and "
            "try again.",
            policy.MaxRepeat());
    // The name rule is part of a policy: a server without rules accepts any password.
    if (policy.HasRules() && ContainsPartOfName(newPassword, login))
        return "Password includes part of your name. Please correct the error and try again.";
    return std::nullopt;
}

std::optional<std::string> ParseLoginResultCode(std::string_view reply) {
    // A bare "+OK" is shorter than 4 characters and fails this test.
    if (reply.substr(0, 4) != "+OK ") return std::nullopt;
    std::string_view code = reply.substr(4);
    // Only the ends are trimmed. "+OK 3\r\n" gives "3", but "+OK 3\r\n2" keeps an inner CR and is
    // refused by the digit loop.
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r' || code.back() == ' '))
        code.remove_suffix(1);
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
    // A login result is a small number; a long run of digits is no code either.
    if (code.empty() || code.size() > 9) return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9') return std::nullopt;
    return std::string(code);
}

// Any code other than "4" or "5" gets the generic expiry text.
std::string PasswordExpiredMessage(std::string_view resultCode) {
    if (resultCode == "4") return "Please change password upon first login.";
    if (resultCode == "5")
        return "The password you entered matches one of your recently used passwords.  Your "
               "company requires you to choose a password you have not used recently.";
    return "Your password has expired.";
}

bool PasswordChangeRefusedAsRecent(std::string_view reply) {
    if (!reply.starts_with("+OK")) return false;
    const std::size_t nl = reply.find('\n');
    // For example, "+OK\r\n1" is true. The '1' must immediately follow the first LF.
    return nl != std::string_view::npos && nl + 1 < reply.size() && reply[nl + 1] == '1';
}

std::optional<std::string> ChallengeResponse(std::string_view authReply,
                                             std::string_view password) {
    // The challenge must start with "+ ". Double quotes are removed anywhere in the rest before
    // Base64 decoding.
    if (authReply.size() <= 1 || authReply.substr(0, 2) != "+ ") return std::nullopt;
    std::string text(authReply.substr(2));
    std::erase(text, '"');
    std::optional<std::string> challenge = Base64Decode(text);
    if (!challenge) return std::nullopt;
    // The password is converted to the wire code page, so the digest depends on the code page set
    // through SetWireCodePage.
    std::string s = *challenge + "|" + ToWire(password);
    Md5Digest digest = Md5(s);
    // The raw digest bytes are Base64 encoded, not a hex string.
    return Base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::vector<AppEntry> ParseApps(std::string_view reply) {
    std::vector<AppEntry> apps;
    // An empty line ends the list, even the first line. "+OK" lines are skipped wherever they
    // occur, and fields after the second are ignored.
    for (std::string_view line : SplitLines(reply)) {
        if (line.empty()) break;
        if (line.find("+OK") != std::string_view::npos) continue;
        std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 2 || fields[1].empty()) continue;
        apps.push_back({std::string(fields[0]), std::string(fields[1])});
    }
    return apps;
}

EncipheredCredentials EncipherCredentials(std::string_view login, std::string_view password,
                                          std::string_view key) {
    // Login and password are each enciphered on their own, with the same key.
    return {EncipherStoredPassword(login, key), EncipherStoredPassword(password, key)};
}

bool IsSafeCommandArgument(std::string_view value) {
    // Bytes of 0x80 and up pass, so UTF-8 text is accepted. An empty value passes too.
    return std::none_of(value.begin(), value.end(), [](char ch) {
        unsigned char c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F;
    });
}

}  // namespace torvin
