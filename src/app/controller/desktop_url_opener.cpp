/*
 * Opens an address with the desktop's handler, refusing it when strict parsing finds it invalid.
 */
#include "app/controller/desktop_url_opener.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace oriel::app {

bool DesktopUrlOpener::open(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return address.isValid() && QDesktopServices::openUrl(address);
}

} // namespace oriel::app
