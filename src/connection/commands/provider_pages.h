// The addresses of the provider's web pages: every value URL-encoded, the page wrapped in a
// sign-in address that carries the user's enciphered login and password (never the clear
// password), opened in the user's browser through an IUrlOpener.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "connection/commands/node_commands.h"
#include "platform/url_opener.h"

namespace torvin {

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - _ . ~).
std::string UrlEncode(std::string_view text);

// What a sign-in address is made of, as the connection thread keeps it.
struct SignInInfo {
    std::string host;        // the "ServiceProvider" server
    std::uint16_t port = 0;  // the TMS port (33100 means a plain-http test installation)
    std::string spid;
    std::string encipheredLogin;     // the credential cipher's form
    std::string encipheredPassword;  // the credential cipher's form
};

enum class SignInForm {
    Remote,  // ".../WebTorvin5/SignInRemote.aspx?...&goto=%s" (the tree's pages)
    Login,   // ".../login.aspx?...&page=%s" (some main-menu pages)
};

// "http://" when the port is 33100 or either host is a test server (contains the test
// keyword or is one of the two test addresses); "https://" otherwise.
std::string SelectSignInTemplate(bool remote, std::uint16_t port, std::string_view host1,
                                 std::string_view host2, const ProviderRules& rules);

// The sign-in address of page `path`; empty when there is no host or no path.
std::string SignInAddress(SignInForm form, const SignInInfo& info, std::string_view path,
                          const ProviderRules& rules);

// OpenProviderPage: the sign-in address of `path` opened with `opener`. False (nothing opened)
// when the address could not be built or opened.
bool OpenProviderPage(std::string_view path, const SignInInfo& info, const ProviderRules& rules,
                      IUrlOpener& opener, SignInForm form = SignInForm::Remote);

// The site map page of a device ("VIEW_SITEMAP" answered), a path for OpenProviderPage.
std::string SiteMapPagePath(std::string_view deviceId);

}  // namespace torvin
