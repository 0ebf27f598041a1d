#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace oriel::app::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// The QTest classes of this program, by name; ctest runs each in a process of its own.
std::map<std::string, TestFactory>& testClasses();

struct TestRegistration {
    TestRegistration(const char* name, TestFactory factory) {
        testClasses().emplace(name, std::move(factory));
    }
};

} // namespace oriel::app::test

#define ORIEL_QTEST_CLASS(Class)                                                                             \
    static const ::oriel::app::test::TestRegistration registration##Class(                                   \
        #Class, [] { return std::make_unique<Class>(); })
