#include "app/main/popover_placement.hpp"

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

// A 1920 x 1080 screen whose top panel takes 28 pixels; the popover is 356 x 700.
const QRect available(0, 28, 1920, 1052);
const QSize popover(356, 700);

struct PlacementCase {
    const char* name;
    QRect icon;
    QPoint expected;
};

class PopoverPosition : public testing::TestWithParam<PlacementCase> {};

TEST_P(PopoverPosition, StaysAgainstTheIconAndOnScreen) {
    const PlacementCase& sample = GetParam();
    const QPoint position = popoverPosition(sample.icon, available, popover);
    EXPECT_EQ(position, sample.expected);
    EXPECT_TRUE(available.contains(QRect(position, popover))) << "off screen";
}

INSTANTIATE_TEST_SUITE_P(
    Trays, PopoverPosition,
    testing::Values(
        // The tray did not say where the icon is: the top right of the screen.
        PlacementCase{"unknownIcon", QRect(), QPoint(1920 - 6 - 356, 28 + 6)},
        // An icon in the top panel: under the panel, centred on the icon.
        PlacementCase{"topPanel", QRect(1000, 2, 24, 24), QPoint(1011 - 178, 28 + 6)},
        // Near the right edge: pushed back onto the screen.
        PlacementCase{"topPanelRightEdge", QRect(1890, 2, 24, 24), QPoint(1920 - 6 - 356, 28 + 6)},
        // A tray whose icon lies inside the available area (no panel reserved): just under it.
        PlacementCase{"floatingTray", QRect(600, 300, 24, 24), QPoint(611 - 178, 324 + 6)},
        // An icon in a bottom panel: above it.
        PlacementCase{"bottomPanel", QRect(40, 1050, 24, 24), QPoint(6, 1050 - 6 - 700)}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(PopoverPosition, TallerThanTheScreenKeepsItsTopOnScreen) {
    const QPoint position = popoverPosition(QRect(40, 1050, 24, 24), QRect(0, 0, 800, 600), QSize(356, 900));
    EXPECT_EQ(position.y(), 6);
}

} // namespace
} // namespace oriel::app
