#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <cstdint>

namespace oriel::app {

// The symbol of the tray icon: approvals waiting first, then stopped, then a phone connected.
QString menuBarIconName(std::int64_t pendingApprovalCount, bool isRunning, int connectedClients);

// The tray icon's image, `side` pixels square: the symbol in white on a blue tile, which reads on light
// and dark panels alike (the tray says nothing of its colour), and from one pending approval on, their
// count in a badge at the bottom right ("99+" beyond 99).
QImage statusIconImage(const QString& symbol, std::int64_t pendingApprovalCount, int side);

// The same at the sizes trays ask for.
QIcon statusIcon(const QString& symbol, std::int64_t pendingApprovalCount);

} // namespace oriel::app
