/*
 * Computes the popover's top-left corner from the tray icon's rectangle, the screen's available
 * area and the popover's size.
 */
#include "app/main/popover_placement.hpp"

#include <algorithm>

namespace oriel::app {

QPoint popoverPosition(const QRect& icon, const QRect& available, const QSize& size) {
    const int left = available.left() + popoverMargin;
    // Taking the max with left pins a popover wider than the room to the left margin, and bottom
    // likewise to the top one.
    const int right = std::max(left, available.left() + available.width() - popoverMargin - size.width());
    const int top = available.top() + popoverMargin;
    const int bottom = std::max(top, available.top() + available.height() - popoverMargin - size.height());
    if (icon.isEmpty()) {
        return {right, top};
    }
    const int x = std::clamp(icon.center().x() - size.width() / 2, left, right);
    const bool iconAbove = icon.center().y() < available.center().y();
    // QRect::bottom() is inclusive, so bottom() + 1 is the first row under the icon.
    const int y = iconAbove ? icon.bottom() + 1 + popoverMargin : icon.top() - popoverMargin - size.height();
    return {x, std::clamp(y, top, bottom)};
}

} // namespace oriel::app
