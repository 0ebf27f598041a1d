// The views under Qt Quick Test, against test doubles of the controller and the shell.

#include "app/ui/views.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/network_helper.hpp"

#include <QByteArray>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

namespace {

// A real pairing link and its QR code, so that the screenshots show what the user sees.
constexpr char samplePairingURL[] =
    "tidewell://"
    "pair?name=atelier&port=8787&token=0123456789abcdef0123456789abcdef0123456789abcdef&lan=192.168.1.20";

// Encodes the sample link as a PNG QR code, passing 8 to qrImage, and wraps it as a base64 data
// URL that a QML image source accepts. When encoding fails it returns an empty string, and the
// views then get no picture.
QString sampleQrImage() {
    const auto png = oriel::transport::NetworkHelper::qrImage(samplePairingURL, 8);
    if (!png) {
        return {};
    }
    const QByteArray bytes(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size()));
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

class Setup : public QObject {
    Q_OBJECT

public slots:
    // Qt Quick Test calls this once the engine exists and before the test QML loads, so the views'
    // types and the three context properties are there for every test file. The screenshot folder
    // is created first so that tests can save into it.
    void qmlEngineAvailable(QQmlEngine* engine) {
        oriel::app::installViews(*engine);
        QDir().mkpath(QStringLiteral(ORIEL_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotFolder"),
                                                  QStringLiteral(ORIEL_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("sampleQrImage"), sampleQrImage());
        engine->rootContext()->setContextProperty(QStringLiteral("samplePairingURL"),
                                                  QString::fromLatin1(samplePairingURL));
    }
};

} // namespace

int main(int argc, char** argv) {
    oriel::testsupport::TemporaryHome home("/tmp/oriel-views-");
    // These are set before quick_test_main creates the application, so the views render with no
    // display or GPU, and the Basic style makes controls look the same on every machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
