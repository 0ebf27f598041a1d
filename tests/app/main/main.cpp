#include "quick_leaks.hpp"

#include <QApplication>

#include <gtest/gtest.h>

// The images the views' first windows keep to the end are not leaks of the program.
extern "C" const char* __asan_default_options() {
    return oriel::app::test::quickLeaksAsanOptions;
}
extern "C" const char* __lsan_default_suppressions() {
    return oriel::app::test::quickLeakSuppressions;
}

// Drawing text and symbols, the windows and Qt's dialogs need an application with widgets; offscreen,
// no screen is used.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
