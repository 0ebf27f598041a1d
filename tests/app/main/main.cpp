#include "quick_leaks.hpp"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The images the views' first windows keep to the end are not leaks of the program.
extern "C" const char* __asan_default_options() {
    return oriel::app::test::quickLeaksAsanOptions;
}
extern "C" const char* __lsan_default_suppressions() {
    return oriel::app::test::quickLeakSuppressions;
}

// Drawing text and symbols, the windows and Qt's dialogs need an application with widgets. Offscreen,
// on a screen of a small laptop's size (1366×768), where the panel must still fit.
int main(int argc, char** argv) {
    QTemporaryDir folder;
    const QString screens = folder.filePath(QStringLiteral("screens.json"));
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                       "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})") < 0) {
        return 2;
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
