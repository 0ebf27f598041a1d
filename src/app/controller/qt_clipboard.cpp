/*
 * Puts plain text on the Qt clipboard, clearing it first so that no earlier content remains.
 */
#include "app/controller/qt_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace oriel::app {

void QtClipboard::setText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

} // namespace oriel::app
