#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace oriel::app {

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a Ctrl-C) into a signal on the main thread, so that the
// application can stop the bridge before it ends. One per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void terminationRequested();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace oriel::app
