// Light and dark: which scheme the desktop asks for, palettes that read in both, and tray
// pictures that stand out on dark and on light panels at the sizes panels use.
#include "gui/shell/color_scheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <functional>

#include "gui/shell/tray_blink.h"
#include "gui/shell/tray_icon.h"
#include "gui/tree/image_list.h"

namespace torvin {
namespace {

TEST(ColorScheme, TheDesktopsPreferenceIsReadFromTheEnvironmentAndThePortal) {
    struct Case {
        const char* torvin;
        const char* gtk;
        ColorScheme expected;
    };
    const Case cases[] = {
        {"", "", ColorScheme::Unknown},
        {"dark", "", ColorScheme::Dark},
        {" Light ", "Adwaita:dark", ColorScheme::Light},  // our own variable wins
        {"", "Adwaita:dark", ColorScheme::Dark},
        {"", "Adwaita:light", ColorScheme::Light},
        {"", "Adwaita", ColorScheme::Unknown},
        {"", "Adwaita-dark", ColorScheme::Unknown},  // a theme name says nothing of a variant
        {"purple", "", ColorScheme::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SchemeFromEnvironment(QString::fromUtf8(c.torvin), QString::fromUtf8(c.gtk)),
                  c.expected)
            << c.torvin << "|" << c.gtk;
    EXPECT_EQ(SchemeFromPortal(0), ColorScheme::Unknown);
    EXPECT_EQ(SchemeFromPortal(1), ColorScheme::Dark);
    EXPECT_EQ(SchemeFromPortal(2), ColorScheme::Light);
    EXPECT_EQ(SchemeFromPortal(7), ColorScheme::Unknown);
}

double Luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ColorScheme, BothPalettesKeepTextReadable) {
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> pairs[] = {
        {QPalette::Text, QPalette::Base},
        {QPalette::WindowText, QPalette::Window},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
    };
    for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        const QPalette p = PaletteFor(scheme);
        EXPECT_EQ(IsDarkPalette(p), scheme == ColorScheme::Dark);
        for (const auto& [fg, bg] : pairs)
            EXPECT_GE(Contrast(p.color(QPalette::Active, fg), p.color(QPalette::Active, bg)), 4.5)
                << (scheme == ColorScheme::Dark ? "dark " : "light ") << fg << " on " << bg;
        // Greyed text is dimmer than text yet still there.
        const double disabled = Contrast(p.color(QPalette::Disabled, QPalette::Text),
                                         p.color(QPalette::Disabled, QPalette::Base));
        EXPECT_GT(disabled, 1.8);
        EXPECT_LT(disabled, Contrast(p.color(QPalette::Text), p.color(QPalette::Base)));
    }
}

TEST(ColorScheme, TheFollowerSwitchesThePaletteAndBack) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QPalette before = QApplication::palette();
    CColorSchemeFollower follower(*app);
    std::vector<ColorScheme> told;
    QObject::connect(&follower, &CColorSchemeFollower::schemeChanged,
                     [&](ColorScheme s) { told.push_back(s); });
    const bool platformDark = IsDarkPalette(before);
    const ColorScheme other = platformDark ? ColorScheme::Light : ColorScheme::Dark;
    follower.Apply(other);
    EXPECT_EQ(IsDarkPalette(QApplication::palette()), !platformDark);
    EXPECT_EQ(follower.Current(), other);
    follower.Apply(ColorScheme::Unknown);  // no preference: the platform's own palette
    EXPECT_EQ(IsDarkPalette(QApplication::palette()), platformDark);
    EXPECT_EQ(told, (std::vector<ColorScheme>{
                        other, platformDark ? ColorScheme::Dark : ColorScheme::Light}));
}

// How clearly a tray picture's outline shows on a panel: scanning the middle rows and columns
// in from both sides, the share of scans that meet, within the outline's depth after the first
// opaque pixel, a pixel differing from the panel by at least a quarter of the grey scale. A tile
// the colour of the panel with a faint edge scores low; a rim light on dark or dark on light, high.
double OutlineVisibility(const QImage& icon, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    {
        QPainter p(&shown);
        p.drawImage(0, 0, icon);
    }
    const QImage alpha = icon.convertToFormat(QImage::Format_ARGB32);
    const int n = alpha.width();
    const int depth = std::max(2, n * 3 / 32);
    const int panelGrey = qGray(panel.rgb());
    int scans = 0, visible = 0;
    // One scan: `at(k)` is the k-th pixel from the outside.
    auto scan = [&](const std::function<QPoint(int)>& at) {
        int k = 0;
        while (k < n && qAlpha(alpha.pixel(at(k))) <= 32) ++k;
        if (k == n) return;
        ++scans;
        for (int d = 0; d < depth && k + d < n; ++d)
            if (std::abs(qGray(shown.pixel(at(k + d))) - panelGrey) >= 64) {
                ++visible;
                return;
            }
    };
    // The straight sides: the rounded corners' edge runs along a scan and says nothing.
    for (int line = n / 4; line < n - n / 4; ++line) {
        scan([&](int k) { return QPoint(k, line); });
        scan([&](int k) { return QPoint(n - 1 - k, line); });
        scan([&](int k) { return QPoint(line, k); });
        scan([&](int k) { return QPoint(line, n - 1 - k); });
    }
    return scans ? double(visible) / scans : 0.0;
}

TEST(ColorScheme, TrayPicturesStandOutOnDarkAndLightPanelsAtPanelSizes) {
    QStringList images = {TrayImageName(TrayState::NotConnected),
                          TrayImageName(TrayState::Connected), TrayImageName(TrayState::LoggedIn)};
    for (AlertTier tier : {AlertTier::Green, AlertTier::Yellow, AlertTier::Red, AlertTier::Black})
        for (int set : {0, 1}) images << AlertImageName(tier, set);
    const QColor panels[] = {QColor(0x1e, 0x1e, 0x1e), QColor(0x2b, 0x3a, 0x47),
                             QColor(0xf2, 0xf2, 0xf2), QColor(0xff, 0xff, 0xff)};
    for (const QString& name : images) {
        const QIcon icon(name);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        for (int size : {16, 22, 24, 32, 44}) {  // 44: 22 at 200 %
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_EQ(image.width(), size) << name.toStdString();
            for (const QColor& panel : panels)
                EXPECT_GE(OutlineVisibility(image, panel), 0.9)
                    << name.toStdString() << " at " << size << " px on "
                    << panel.name().toStdString();
        }
    }
}

TEST(ColorScheme, TreeIconsStandOutOnTheTreeOfEitherScheme) {
    // Unavailable is drawn near black and the bands' deepest shades are dark: on the dark
    // scheme's tree their rim shows them.
    for (ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        const QColor base = PaletteFor(scheme).color(QPalette::Active, QPalette::Base);
        for (int index = 0; index < CImageList::kCount; ++index)
            for (int size : {16, 32}) {
                const QImage image =
                    CImageList::Paint(index, size, 1.0, scheme == ColorScheme::Dark).toImage();
                EXPECT_GE(OutlineVisibility(image, base), 0.75)
                    << "icon " << index << " at " << size << " px on " << base.name().toStdString();
            }
    }
}

}  // namespace
}  // namespace torvin
