#include <QGuiApplication>

#include <gtest/gtest.h>

// The first windows of the views leave a bounded set of their images in Qt Quick's software scene
// graph until the process ends (the amount does not grow with more windows): not leaks of the
// program. The suppressions need whole stacks to see which images they are.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:oriel::app::SymbolImageProvider::requestImage\n"
           "leak:QSGRenderContext::textureForFactory\n";
}

// Drawing text and symbols, and the windows, need a GUI application; offscreen, no screen is used.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
