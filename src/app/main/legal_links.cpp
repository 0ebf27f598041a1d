/*
 * Builds the HTTPS addresses of the publisher's terms and privacy pages from the build's
 * ORIEL_PUBLISHER_HOST, each made once on its first call and kept as a static.
 */
#include "app/main/legal_links.hpp"

#include <QString>

namespace oriel::app {

namespace {

QUrl publisherPage(const char* path) {
    return QUrl(QStringLiteral("https://%1%2").arg(QLatin1String(ORIEL_PUBLISHER_HOST), QLatin1String(path)));
}

} // namespace

QUrl termsURL() {
    static const QUrl address = publisherPage("/apps/oriel/terms.html");
    return address;
}

QUrl privacyURL() {
    static const QUrl address = publisherPage("/apps/oriel/privacy.html");
    return address;
}

} // namespace oriel::app
