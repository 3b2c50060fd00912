/*
 * Tests the main-menu page table and its helpers. Every page must have a distinct id that
 * FindMainMenuPage maps back to that same entry, and a path unless it opens the support mail. The
 * Utilities menu is built from application area names, and SupportMailto accepts only a bare
 * address.
 */
#include "app/main_menu_items.h"

#include <gtest/gtest.h>

#include <set>

namespace torvin {
namespace {

TEST(MainMenuItems, EveryPageHasAUniqueNumberAndAPathWhereItNeedsOne) {
    std::set<int> ids;
    for (const MainMenuPage& p : MainMenuPages()) {
        EXPECT_TRUE(ids.insert(p.id).second) << p.id;
        // A page has an empty path exactly when it opens the support mail, so every other kind of
        // page must carry one.
        EXPECT_EQ(p.path.empty(), p.open == MainMenuPage::Open::SupportMail) << p.text;
        EXPECT_EQ(FindMainMenuPage(p.id), &p);
    }
    // An id that is not in the table gives nullptr rather than a nearby entry.
    EXPECT_EQ(FindMainMenuPage(1), nullptr);
    EXPECT_EQ(FindMainMenuPage(32982)->open, MainMenuPage::Open::LoginForm);
    EXPECT_EQ(FindMainMenuPage(32872)->open, MainMenuPage::Open::LoginForm);
    EXPECT_EQ(FindMainMenuPage(32986)->open, MainMenuPage::Open::ServerPage);
}

TEST(MainMenuItems, UtilitiesFollowTheApplicationAreas) {
    const struct {
        std::vector<std::string> areas;
        std::vector<int> items;
    } cases[] = {
        {{}, {32984}},
        {{"Reports", "reports"}, {32984}},
        {{"Supplier-DC"}, {32984, 0, 32990, 33003, 32989}},
        {{"store delivery"}, {32984, 0, 32992, 33207, 32991, 32997, 32996}},
        {{"store delivery", "supplier-dc"},
         {32984, 0, 32990, 33003, 32989, 0, 32992, 33207, 32991, 32997, 32996}},
        {{"supplier-dc-extra", "storedelivery"}, {32984}},  // whole names only
    };
    for (const auto& c : cases) EXPECT_EQ(UtilitiesMenu(c.areas), c.items);
}

TEST(MainMenuItems, SupportMailtoTakesOnlyAPlainAddress) {
    EXPECT_EQ(SupportMailto("support@example.com"), "mailto:support@example.com");
    // Anything beyond a plain address is rejected with an empty string: a missing @, a query, a
    // blank, an ampersand, a newline or a percent escape.
    for (const char* bad :
         {"", "support", "a@b.c?subject=x", "a b@c.d", "a@b.c&cc=x", "a@b.c\nBcc: x", "a@b.c%0A"})
        EXPECT_EQ(SupportMailto(bad), "") << bad;
}

}  // namespace
}  // namespace torvin
