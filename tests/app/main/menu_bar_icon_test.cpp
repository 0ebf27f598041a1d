#include "app/main/menu_bar_icon.hpp"

#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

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
    return pixel.alpha() == 255 && pixel.red() > 200 && pixel.green() < 100 && pixel.blue() < 100;
}

// How many columns of the icon's lower half hold the badge's colour: the badge's width.
int badgeWidth(const QImage& image) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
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
    const QColor ink(Qt::black);
    const QString symbol = QStringLiteral("exclamationmark.shield.fill");
    for (const int side : {16, 22, 64}) {
        const QImage none = statusIconImage(symbol, 0, side, ink);
        const QImage one = statusIconImage(symbol, 1, side, ink);
        const QImage many = statusIconImage(symbol, 250, side, ink);
        ASSERT_EQ(none.size(), QSize(side, side));
        EXPECT_EQ(badgeWidth(none), 0) << side;
        EXPECT_GT(badgeWidth(one), 0) << side;
        // "99+" needs a wider badge than "1", still within the icon.
        EXPECT_GT(badgeWidth(many), badgeWidth(one)) << side;
        EXPECT_EQ(many.size(), QSize(side, side));
    }
}

TEST(StatusIcon, OffersEveryTraySize) {
    const QIcon icon = statusIcon(QStringLiteral("sparkles"), 0, QColor(Qt::white));
    const QList<QSize> sizes = icon.availableSizes();
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    }
}

} // namespace
} // namespace oriel::app
