/*
 * Builds the sign-in addresses of the provider's pages and opens them. SignInAddress rejects an
 * odd host and then gets a template from SelectSignInTemplate, which picks the scheme from the
 * port and the test-server rules. Fill then puts the host in as it stands, and UrlEncode
 * percent-encodes the SPID, enciphered login, enciphered password and page path. OpenProviderPage
 * passes a non-empty address to the opener.
 */
#include "connection/commands/provider_pages.h"

#include <cctype>

namespace torvin {
namespace {

// An empty host never counts. The keyword matches as a case-insensitive substring, but the two
// test addresses match only by exact, case-sensitive equality with the host as given.
bool IsTestServer(std::string_view host, const ProviderRules& rules) {
    if (host.empty()) return false;
    std::string lower(host);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string keyword = rules.testServerKeyword;
    for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!keyword.empty() && lower.find(keyword) != std::string::npos) return true;
    return (!rules.testServer1.empty() && host == rules.testServer1) ||
           (!rules.testServer2.empty() && host == rules.testServer2);
}

// Fills the "%s" of `templ` in order with `values` (no printf: a value holding "%" stays text).
std::string Fill(std::string_view templ, std::initializer_list<std::string_view> values) {
    std::string out;
    auto v = values.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        // A "%s" with no value left stays as text, and extra values are dropped. Inserted values
        // are not scanned again: "a%sb" filled with {"x%s"} gives "ax%sb".
        if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] == 's' && v != values.end()) {
            out += *v++;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional port: anything
// else (a "/", "@", "?" or blank from a hand-edited setting) would change where the address
// leads.
bool IsPlainHost(std::string_view host) {
    for (char c : host) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok) return false;
    }
    // An empty host fails here, so SignInAddress returns empty when no server is set.
    return !host.empty();
}

}  // namespace

std::string UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            // Other bytes become "%" plus two upper-case hex digits of the unsigned byte. A blank
            // gives "%20" and byte 0xC3 gives "%C3".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string SelectSignInTemplate(bool remote, std::uint16_t port, std::string_view host1,
                                 std::string_view host2, const ProviderRules& rules) {
    const bool plain = port == 33100 || IsTestServer(host1, rules) || IsTestServer(host2, rules);
    const std::string scheme = plain ? "http://" : "https://";
    if (remote)
        return scheme +
               "%s/WebTorvin5/SignInRemote.aspx?remote=1&preserve=1&secure=1&spid=%s&email=%s&"
               "pass=%s&goto=%s";
    return scheme + "%s/login.aspx?spid=%s&email=%s&pass=%s&secure=true&page=%s";
}

std::string SignInAddress(SignInForm form, const SignInInfo& info, std::string_view path,
                          const ProviderRules& rules) {
    if (!IsPlainHost(info.host) || path.empty()) return {};
    // The one host is passed as both hosts, so only it and the port decide the scheme.
    const std::string templ =
        SelectSignInTemplate(form == SignInForm::Remote, info.port, info.host, info.host, rules);
    // The path is encoded whole, so "/a/b" goes in as "%2Fa%2Fb".
    return Fill(templ, {info.host, UrlEncode(info.spid), UrlEncode(info.encipheredLogin),
                        UrlEncode(info.encipheredPassword), UrlEncode(path)});
}

bool OpenProviderPage(std::string_view path, const SignInInfo& info, const ProviderRules& rules,
                      IUrlOpener& opener, SignInForm form) {
    const std::string address = SignInAddress(form, info, path, rules);
    if (address.empty()) return false;
    return opener.OpenUrl(address);
}

std::string SiteMapPagePath(std::string_view deviceId) {
    // An empty id gives an empty path, which SignInAddress then refuses.
    if (deviceId.empty()) return {};
    return "/WebTorvin5/Apps/SiteLayouts/SiteLayout.aspx?nodeid=Device:" + UrlEncode(deviceId);
}

}  // namespace torvin
