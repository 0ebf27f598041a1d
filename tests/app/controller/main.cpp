/*
 * Runs the registered controller test classes: all of them, or only the one named by the first
 * argument, handing the remaining arguments to QTest. It first tries to enter a network namespace
 * of its own, and sets the offscreen Qt platform before the QGuiApplication is created.
 */
#include "own_network.hpp"
#include "test_registry.hpp"

#include <QGuiApplication>
#include <QTest>
#include <cstdio>
#include <vector>

namespace oriel::app::test {

// A function-local static is built on its first call, so the map exists whenever this is reached.
std::map<std::string, TestFactory>& testClasses() {
    static std::map<std::string, TestFactory> classes;
    return classes;
}

} // namespace oriel::app::test

// app_controller_tests [Class [QTest arguments...]]: the class named, else every class.
int main(int argc, char** argv) {
    using namespace oriel::app::test;
    if (!enterOwnNetwork()) {
        std::fprintf(stderr,
                     "No network namespace of our own (needs root): address changes are simulated.\n");
    }
    // The clipboard and the desktop services need a GUI application; it draws nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const std::string chosen = argc > 1 ? argv[1] : "";
    // Keeps argv[0] and drops the class name, so "app_controller_tests NetworkTest -v2" gives
    // QTest "app_controller_tests -v2".
    std::vector<char*> arguments{argv[0]};
    for (int index = 2; index < argc; ++index) {
        arguments.push_back(argv[index]);
    }
    int failures = 0;
    bool found = false;
    for (const auto& [name, make] : testClasses()) {
        if (!chosen.empty() && name != chosen) {
            continue;
        }
        found = true;
        const auto test = make();
        failures += QTest::qExec(test.get(), static_cast<int>(arguments.size()), arguments.data());
    }
    // Exit code 2 when nothing ran: either the named class is unknown, or no class is registered
    // and the printed name is empty.
    if (!found) {
        std::fprintf(stderr, "No test class named %s\n", chosen.c_str());
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
