/*
 * Tests the host name lookup against a mocked hostnamed on a private bus: the pretty name wins,
 * then the plain host name, then the kernel's own name, which is also used when no hostnamed
 * answers at all.
 */
#include "app/linux/hostnamed.hpp"
#include "app/linux/hostnamed_host_name.hpp"
#include "private_bus.hpp"

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

using namespace test;

const QString hostnamedTemplate = ORIEL_FIXTURES_DIR "/dbusmock/hostnamed.py";

TEST(HostnamedHostNameTest, PrettyNameThenHostNameThenKernelName) {
    const QString kernel = HostnamedHostName::kernelHostName();
    ASSERT_FALSE(kernel.isEmpty());

    struct Case {
        const char* label;
        QVariantMap properties;
        QString expected;
    };
    const std::vector<Case> cases{
        {"pretty name", {{"PrettyHostname", "Atelier de Léa"}, {"Hostname", "lea-pc"}}, "Atelier de Léa"},
        {"no pretty name", {{"PrettyHostname", ""}, {"Hostname", "lea-pc"}}, "lea-pc"},
        {"neither", {}, kernel},
    };
    PrivateBus bus;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts its own mock with its properties and stops it afterwards, so no case
        // sees another's values.
        bus.startMock(hostnamedTemplate, hostnamed::service, c.properties);
        EXPECT_EQ(HostnamedHostName(bus.connection()).hostName(), c.expected);
        bus.stopMock(hostnamed::service);
    }

    SCOPED_TRACE("no hostnamed on the bus");
    // The mock is stopped now, so the lookup must fall back to the kernel's name.
    EXPECT_EQ(HostnamedHostName(bus.connection()).hostName(), kernel);
}

} // namespace
} // namespace oriel::app
