#include <QGuiApplication>

#include <gtest/gtest.h>

// Drawing text and symbols needs a GUI application; no screen is used.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
