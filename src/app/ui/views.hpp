#pragma once

#include <QUrl>

class QQmlEngine;

namespace oriel::app {

// Makes the views (the QML module Oriel.Views, compiled into the program) and their symbols
// available to `engine`.
void installViews(QQmlEngine& engine);

// The address of one of the module's files, e.g. "PopoverWindow.qml".
QUrl viewUrl(const char* fileName);

} // namespace oriel::app
