#include "own_network.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The D-Bus classes and the socket notifier need an application object and its event loop.
int main(int argc, char** argv) {
    // Before any thread starts; without root the network tests skip.
    oriel::app::test::enterOwnNetwork();
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
