#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace oriel::app {

// Between the popover and the screen's edge or the icon.
inline constexpr int popoverMargin = 6;

// Where the popover of `size` goes within the screen's `available` area: under the tray icon when the
// icon lies in the upper half of the screen, above it otherwise, centred on it and kept on screen. An
// empty `icon` (the tray did not say where it is) puts it at the top right.
QPoint popoverPosition(const QRect& icon, const QRect& available, const QSize& size);

} // namespace oriel::app
