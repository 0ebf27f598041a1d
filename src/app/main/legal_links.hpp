#pragma once

#include <QUrl>

namespace oriel::app {

// The publisher's terms and privacy pages; the host is a setting of the build.
QUrl termsURL();
QUrl privacyURL();

} // namespace oriel::app
