/*
 * Checks the tray icon's functions: which symbol each mix of pending approvals, running state and
 * client count selects; whether the painted image gains a red count badge and how wide it grows;
 * whether each state keeps enough contrast on light and dark panels; and which sizes the QIcon
 * offers. The contrast test composites each image on each panel, takes the median luminance as the
 * icon's body and asks 3:1 against the panel and against the pixel furthest from it. It also draws
 * the 22-pixel icons onto a sheet saved for viewing.
 */
#include "app/main/menu_bar_icon.hpp"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

// One row of the table: the three inputs passed to menuBarIconName and the symbol it must return;
// name becomes the test's suffix.
struct IconCase {
    const char* name;
    std::int64_t pending;
    bool running;
    int clients;
    const char* symbol;
};

class MenuBarIconName : public testing::TestWithParam<IconCase> {};

TEST_P(MenuBarIconName, FirstMatchingStateNamesTheSymbol) {
    const IconCase& sample = GetParam();
    EXPECT_EQ(menuBarIconName(sample.pending, sample.running, sample.clients).toStdString(), sample.symbol);
}

// The rows fix an order: any pending approval wins even when stopped, stopped wins over a client
// count of 1, one client beats listening, and sparkles is left for running with no clients and
// nothing pending.
INSTANTIATE_TEST_SUITE_P(
    States, MenuBarIconName,
    testing::Values(IconCase{"approvalsWhileStopped", 1, false, 0, "exclamationmark.shield.fill"},
                    IconCase{"approvalsWithClients", 3, true, 2, "exclamationmark.shield.fill"},
                    IconCase{"stopped", 0, false, 0, "bolt.slash.circle"},
                    IconCase{"stoppedWithStaleClientCount", 0, false, 1, "bolt.slash.circle"},
                    IconCase{"oneClient", 0, true, 1, "iphone.radiowaves.left.and.right"},
                    IconCase{"listening", 0, true, 0, "sparkles"}),
    [](const testing::TestParamInfo<IconCase>& info) { return std::string(info.param.name); });

bool isBadgeColour(const QColor& pixel) {
    // Opaque and strongly red: red above 200 with green and blue under 100, so partly transparent
    // edge pixels do not count.
    return pixel.alpha() == 255 && pixel.red() > 200 && pixel.green() < 100 && pixel.blue() < 100;
}

// How many columns of the icon's lower half hold the badge's colour: the badge's width.
int badgeWidth(const QImage& image) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        // Only the lower half is scanned, rows 8 to 15 of a 16-pixel icon; a column counts once
        // however many badge pixels it holds.
        for (int y = image.height() / 2; y < image.height(); ++y) {
            if (isBadgeColour(image.pixelColor(x, y))) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST(StatusIconImage, DrawsTheCountOnlyFromOnePendingApproval) {
    const QString symbol = QStringLiteral("exclamationmark.shield.fill");
    for (const int side : {16, 22, 64}) {
        const QImage none = statusIconImage(symbol, 0, side);
        const QImage one = statusIconImage(symbol, 1, side);
        const QImage many = statusIconImage(symbol, 250, side);
        ASSERT_EQ(none.size(), QSize(side, side));
        EXPECT_EQ(badgeWidth(none), 0) << side;
        EXPECT_GT(badgeWidth(one), 0) << side;
        // "99+" needs a wider badge than "1", still within the icon.
        EXPECT_GT(badgeWidth(many), badgeWidth(one)) << side;
        EXPECT_EQ(many.size(), QSize(side, side));
    }
}

// The relative luminance of an sRGB colour.
double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        // Undoes the sRGB curve: a channel of 0.5 becomes about 0.214 in linear light.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& one, const QColor& other) {
    const double first = luminance(one);
    const double second = luminance(other);
    // Lighter over darker, each plus 0.05, so argument order does not matter and the result runs
    // from 1 to 21 (white on black: 1.05 / 0.05).
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The colours a tray shows where the icon covers at least half of a pixel, the icon drawn on its panel.
std::vector<QColor> shownColours(const QImage& icon, const QColor& panel) {
    QImage drawn(icon.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(panel);
    QPainter(&drawn).drawImage(0, 0, icon);
    std::vector<QColor> colours;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            // 128 of 255 is the half-covered threshold; the colour is read from the composited
            // image, not the icon.
            if (icon.pixelColor(x, y).alpha() >= 128) {
                colours.push_back(drawn.pixelColor(x, y));
            }
        }
    }
    return colours;
}

struct Panel {
    const char* name;
    QColor colour;
};

// Trays draw the icon on whatever their panel is: light and dark themes of the common desktops.
const Panel panels[] = {
    {"white", QColor(0xff, 0xff, 0xff)},         {"Breeze light", QColor(0xef, 0xf0, 0xf1)},
    {"Breeze dark", QColor(0x31, 0x36, 0x3b)},   {"Yaru dark", QColor(0x1d, 0x1d, 0x1d)},
    {"GNOME top bar", QColor(0x00, 0x00, 0x00)},
};

// 3:1 is the contrast at which a shape is told apart (WCAG's rule for graphics): the icon from the
// panel, and its symbol from the rest of the icon. The icons at 22 pixels on each panel go to
// screenshots/tray-icons.png for the eye.
TEST(StatusIconImage, EveryStateReadsOnLightAndDarkPanels) {
    const std::pair<const char*, std::int64_t> states[] = {
        {"exclamationmark.shield.fill", 1},
        {"bolt.slash.circle", 0},
        {"iphone.radiowaves.left.and.right", 0},
        {"sparkles", 0},
    };
    constexpr int shownSide = 22;
    // Each cell is twice the shown side, so a 22-pixel icon offset by 11 sits centred in a
    // 44-pixel square; the sheet is 176 by 220.
    constexpr int cell = 2 * shownSide;
    QImage sheet(4 * cell, static_cast<int>(std::size(panels)) * cell, QImage::Format_ARGB32_Premultiplied);
    QPainter sheetPainter(&sheet);
    for (const int side : {16, 22, 32, 64}) {
        for (int column = 0; column < 4; ++column) {
            const auto& [symbol, pending] = states[column];
            const QImage icon = statusIconImage(QString::fromLatin1(symbol), pending, side);
            for (int row = 0; row < static_cast<int>(std::size(panels)); ++row) {
                const Panel& panel = panels[row];
                if (side == shownSide) {
                    sheetPainter.fillRect(column * cell, row * cell, cell, cell, panel.colour);
                    sheetPainter.drawImage(column * cell + shownSide / 2, row * cell + shownSide / 2, icon);
                }
                auto colours = shownColours(icon, panel.colour);
                ASSERT_FALSE(colours.empty());
                // What most of the icon shows.
                const auto middle = colours.begin() + static_cast<std::ptrdiff_t>(colours.size() / 2);
                std::nth_element(
                    colours.begin(), middle, colours.end(),
                    [](const QColor& one, const QColor& other) { return luminance(one) < luminance(other); });
                const QColor body = *middle;
                double symbolContrast = 0;
                for (const auto& colour : colours) {
                    // The symbol passes when any one shown pixel reaches 3:1 against the body, not
                    // every pixel.
                    symbolContrast = std::max(symbolContrast, contrast(colour, body));
                }
                const std::string where =
                    std::string(symbol) + " at " + std::to_string(side) + " on " + panel.name;
                EXPECT_GE(contrast(body, panel.colour), 3) << where;
                EXPECT_GE(symbolContrast, 3) << where;
            }
        }
    }
    sheetPainter.end();
    QDir().mkpath(QStringLiteral(ORIEL_SCREENSHOT_DIR));
    // Scaled three times, to 528 by 660, so single pixels can be seen.
    EXPECT_TRUE(sheet.scaled(sheet.size() * 3).save(QStringLiteral(ORIEL_SCREENSHOT_DIR "/tray-icons.png")));
}

TEST(StatusIcon, OffersEveryTraySize) {
    const QIcon icon = statusIcon(QStringLiteral("sparkles"), 0);
    const QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    }
}

} // namespace
} // namespace oriel::app
