// The provider pages of the main menu and the Utilities menu built from the application areas
// the server names at login. Plain data: the desktop turns it into menus, tests read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvin {

struct MainMenuPage {
    enum class Open {
        SignIn,       // the page through the tree's sign-in address
        LoginForm,    // the page through the login form's sign-in address
        ServerPage,   // "https://<server><path>", no sign-in
        SupportMail,  // a new message to the support address
    };
    int id;                 // the command's number
    std::string_view text;  // the item, "&" before its access key
    std::string_view path;
    Open open;
};

// Every provider page item of the main menu.
const std::vector<MainMenuPage>& MainMenuPages();
const MainMenuPage* FindMainMenuPage(int id);

// The Utilities menu for `areas` (the names and values of the application list), in order; 0
// stands for a separator. "&Torvin™ Reports Main Menu" always leads; "supplier-dc" adds the
// supplier pages and "store delivery" the route pages (compared without regard to case).
std::vector<int> UtilitiesMenu(const std::vector<std::string>& areas);

// "mailto:<address>" with the address percent-encoded where a mail address may not carry a
// character as it is; empty for an address that is no mail address (no "@", blanks, "?").
std::string SupportMailto(std::string_view address);

}  // namespace torvin
