#pragma once

#include <QObject>

namespace oriel::app {

// Tells that the machine has just woken from sleep.
class WakeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void woke();
};

} // namespace oriel::app
