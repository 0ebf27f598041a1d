/*
 * Checks listenerFailureDetail, which turns a WebSocketServerError into the text shown after the
 * port in the banner. The data-driven test wraps errno values as boost system_category errors
 * through WebSocketServerError::listening: a taken port and refused permissions become French
 * phrases, and other system errors keep the system's own message. Errors the server raises itself
 * pass through unchanged.
 */
#include "app/controller/listener_failure_text.hpp"
#include "test_registry.hpp"
#include "transport/lan/websocket_server_error.hpp"

#include <QTest>
#include <cerrno>

#include <boost/system/error_code.hpp>

namespace oriel::app::test {

// What follows "Port N indisponible : " in the banner.
class ListenerFailureTextTest : public QObject {
    Q_OBJECT

private slots:
    void saysWhyInFrenchWithoutNamingThePortAgain_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // Each row pairs an errno value with the exact text expected, so a change of wording or
        // accents fails here.
        QTest::newRow("port taken") << EADDRINUSE << "Adresse déjà utilisée";
        QTest::newRow("permission denied") << EACCES << "Permission non accordée";
        QTest::newRow("not permitted") << EPERM << "Opération non permise";
        // Rarer failures keep the system's own words.
        QTest::newRow("other") << ENETDOWN << "Network is down";
    }

    void saysWhyInFrenchWithoutNamingThePortAgain() {
        QFETCH(int, code);
        QFETCH(QString, detail);
        // As the server reports a failure of the system.
        const boost::system::error_code error(code, boost::system::system_category());
        const auto failure = transport::WebSocketServerError::listening(8787, error);
        QCOMPARE(QString::fromStdString(listenerFailureDetail(failure)), detail);
    }

    void anErrorOfTheServersOwnIsShownAsItIs() {
        // Port 0 gives an error of the server's own, not of the system, so its English message is
        // kept word for word.
        const auto failure = transport::WebSocketServerError::invalidPort(0);
        QCOMPARE(listenerFailureDetail(failure), std::string("Invalid port 0"));
    }
};

ORIEL_QTEST_CLASS(ListenerFailureTextTest);

} // namespace oriel::app::test

#include "listener_failure_text_test.moc"
