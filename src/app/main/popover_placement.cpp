#include "app/main/popover_placement.hpp"

#include <algorithm>

namespace oriel::app {

namespace {
// Between the popover and the screen's edge or the icon.
constexpr int margin = 6;
} // namespace

QPoint popoverPosition(const QRect& icon, const QRect& available, const QSize& size) {
    const int left = available.left() + margin;
    const int right = std::max(left, available.left() + available.width() - margin - size.width());
    const int top = available.top() + margin;
    const int bottom = std::max(top, available.top() + available.height() - margin - size.height());
    if (icon.isEmpty()) {
        return {right, top};
    }
    const int x = std::clamp(icon.center().x() - size.width() / 2, left, right);
    const bool iconAbove = icon.center().y() < available.center().y();
    const int y = iconAbove ? icon.bottom() + 1 + margin : icon.top() - margin - size.height();
    return {x, std::clamp(y, top, bottom)};
}

} // namespace oriel::app
