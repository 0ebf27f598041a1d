#pragma once

#include <QObject>

namespace oriel::app {

// Tells that the machine's network may have changed: an interface or an IPv4 address came, went or
// changed state. What changed is not said; the listener looks for itself.
class NetworkChangeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts watching; `changed` follows once soon after, as the first report of the current state.
    virtual void start() = 0;

signals:
    void changed();
};

} // namespace oriel::app
