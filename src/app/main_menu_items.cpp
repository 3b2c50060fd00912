/*
 * Holds the fixed table of provider pages and looks pages up by command number. It also builds the
 * Utilities menu as a list of ids from the area names the server sends. SupportMailto turns the
 * support address into a mailto link, or into an empty string when the address is refused.
 */
#include "app/main_menu_items.h"

#include <algorithm>

namespace torvin {

namespace {

using O = MainMenuPage::Open;

// Lowers ASCII letters only. Other bytes, including those of multibyte UTF-8 text, are unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

const std::vector<MainMenuPage>& MainMenuPages() {
    // Built on the first call and kept for the rest of the program, so the pointers
    // FindMainMenuPage returns stay valid.
    static const std::vector<MainMenuPage> pages = {
        {32978, "Icon Legend", "/UI/auxiliary/iconlegend/iconlegend.aspx", O::SignIn},
        {32980, "Scorecard", "/UI/auxiliary/scorecards/scorecards.aspx", O::SignIn},
        {32979, "Training Videos", "/UI/auxiliary/trainingvideo/video.aspx", O::SignIn},
        {32982, "How To...", "/UI/auxiliary/howtos/howtos2.aspx", O::LoginForm},
        {32984, "&Torvin™ Reports Main Menu", "/WebTorvin5/Reports/", O::SignIn},
        {32872, "Admin Tool", "/?tabindex=2&tabid=3", O::LoginForm},
        {32998, "Control Panel", "/WebTorvin5/Admin/", O::SignIn},
        {32986, "Meeting Support", "/ui/auxiliary/onlinesupport/onlinesupport.aspx", O::ServerPage},
        {32988, "E-mail Support", "", O::SupportMail},
        {33002, "Torvin™ Enhancement Request", "/ui/auxiliary/onlinesupport/torvinenhancement.aspx",
         O::SignIn},
        {32992, "Route &Event Report", "/WebTorvin5/Apps/StoreDelivery/Reports/EventReport.aspx",
         O::SignIn},
        {33207, "Route Duration Report", "/Applications/storedelivery/RouteDurationReport.aspx",
         O::SignIn},
        {32991, "Route &Management", "Apps/StoreDelivery/Legacy/RouteManagement.aspx", O::SignIn},
        {32989, "S&hipment Search", "Apps/SupplierDelivery/Legacy/ShipmentSearch.aspx", O::SignIn},
        {32990, "&Pending Flags", "Apps/SupplierDelivery/Legacy/PendingFlags.aspx", O::SignIn},
        {33003, "&LogTag Orders", "/globaladmin/poms/poms.aspx", O::SignIn},
        {32997, "Browse &Routes", "Apps/StoreDelivery/Reports/BrowseRoutes.aspx", O::SignIn},
        {32996, "Stop &Report", "StoreDelivery/StopReport/StopReport", O::SignIn},
    };
    return pages;
}

// Linear search: the first entry with a matching id is returned, or nullptr when none matches.
const MainMenuPage* FindMainMenuPage(int id) {
    for (const MainMenuPage& p : MainMenuPages())
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<int> UtilitiesMenu(const std::vector<std::string>& areas) {
    // Only the area names are lowered, so every literal passed to has must already be lower case.
    auto has = [&](std::string_view area) {
        return std::any_of(areas.begin(), areas.end(),
                           [&](const std::string& a) { return Lower(a) == area; });
    };
    std::vector<int> items = {32984};
    if (has("supplier-dc")) items.insert(items.end(), {0, 32990, 33003, 32989});
    // Example: areas {"Store Delivery"} give {32984, 0, 32992, 33207, 32991, 32997, 32996}. When
    // both areas are present, the supplier group comes first.
    if (has("store delivery")) items.insert(items.end(), {0, 32992, 33207, 32991, 32997, 32996});
    return items;
}

std::string SupportMailto(std::string_view address) {
    if (address.empty() || address.find('@') == std::string_view::npos) return {};
    std::string out = "mailto:";
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '?' || c == '&' || c == '#' || c == '%' || c == '"' ||
            c == '<' || c == '>' || c == '\\')
            return {};
        out += c;
    }
    return out;
}

}  // namespace torvin
