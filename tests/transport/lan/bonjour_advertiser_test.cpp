/*
 * Checks how the LAN advertiser builds its TXT record and its DNS-SD instance name, which is cut
 * to 63 bytes without splitting a UTF-8 character. Without an Avahi daemon it must log exactly one
 * line. The namespace fixture starts a private avahi-daemon per test and browses it to see what
 * the advertiser published, renamed or withdrew after start and stop.
 */
#include "captured_output.hpp"
#include "lan_test_support.hpp"
#include "private_avahi.hpp"
#include "transport/lan/bonjour_advertiser.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

using test::BrowsedService;
using test::PrivateAvahi;

// The TXT record always carries port and host, and carries lan only when an address is given.
TEST(CompanionTxtRecordTest, HoldsPortAndHostAndTheLanAddressOnlyWhenKnown) {
    EXPECT_EQ(companionTxtRecord(8787, "Mac de José", "192.168.1.20"),
              (TxtRecord{{"port", "8787"}, {"host", "Mac de José"}, {"lan", "192.168.1.20"}}));
    EXPECT_EQ(companionTxtRecord(9000, "host", std::nullopt),
              (TxtRecord{{"port", "9000"}, {"host", "host"}}));
}

// The cut lands at the last whole character within 63 bytes. 61 bytes plus "é" (2) is 63 and fits.
// 62 bytes plus "é" would reach 64, so the cut is at 62. 61 plus "€" (3) is 64, so the cut is at
// 61. 60 plus a 4-byte emoji is 64, so the cut is at 60.
TEST(ServiceInstanceNameTest, ALongNameIsCutTo63BytesAtACharacterBoundary) {
    const std::string a61(61, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"Mac de José", "Mac de José"},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(70, 'a'), std::string(63, 'a')},
        {a61 + "é" + "zz", a61 + "é"},              // 63 bytes, ending on a whole character
        {a61 + "a" + "é" + "z", a61 + "a"},         // "é" would take bytes 63 and 64
        {a61 + "€" + "z", a61},                     // three bytes from the 62nd
        {a61.substr(1) + "😀" + "z", a61.substr(1)}, // four bytes from the 61st
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(serviceInstanceName(name), expected);
    }
}

// Covers both ways Avahi can be missing: no system bus at all, and a private bus with no Avahi
// daemon on it. In each case a full start and stop must produce one error line and nothing else.
TEST(BonjourAdvertiserTest, WithoutAvahiOneLineIsLoggedAndNothingElseHappens) {
    if (!test::hasCommand("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    test::systemBusAddress();
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "a bus without the Avahi daemon" : "no system bus");
        std::optional<test::PrivateBus> bus;
        if (withBus) {
            bus.emplace();
        }
        test::IoThreads io;
        test::CapturedOutput output(test::CapturedOutput::BonjourLines::kept);
        const auto advertiser = BonjourAdvertiser::create(io.executor());

        advertiser->start("Mac", 8787, companionTxtRecord(8787, "Mac", std::nullopt));
        // Awaiting stop before reading the captured output ensures any line the advertiser logs
        // has been written.
        io.await(advertiser->stop());

        const auto lines = output.errorLines();
        ASSERT_EQ(lines.size(), 1u);
        // Only the prefix is fixed; the rest of the line is the reason for the failure.
        EXPECT_TRUE(lines[0].starts_with("[Bridge] Bonjour unavailable: ")) << lines[0];
    }
}

// Against a real avahi-daemon confined to a network namespace of the test's own.
class BonjourNamespaceTest : public ::testing::Test {
protected:
    // The test is skipped, with the reason given, when a private daemon cannot be run here.
    void SetUp() override {
        if (const auto reason = PrivateAvahi::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        test::systemBusAddress();
        avahi_.emplace();
        io_.emplace();
    }

    // Resets in the reverse order of SetUp: the io threads go before the daemon they talk to.
    void TearDown() override {
        io_.reset();
        avahi_.reset();
    }

    // Browses the private daemon for the service type and picks the entry whose name matches
    // exactly. It returns a copy, so the result outlives the browse list.
    std::optional<BrowsedService> find(const std::string& name) const {
        const auto services = avahi_->browse("_tidewell._tcp");
        const auto found = std::find_if(services.begin(), services.end(),
                                        [&](const BrowsedService& service) { return service.name == name; });
        return found == services.end() ? std::nullopt : std::optional(*found);
    }

    // TXT entries are compared sorted because the order the browse returns is not relied on.
    static std::vector<std::string> sorted(std::vector<std::string> items) {
        std::sort(items.begin(), items.end());
        return items;
    }

    std::optional<PrivateAvahi> avahi_;
    std::optional<test::IoThreads> io_;
};

TEST_F(BonjourNamespaceTest, PublishesNameTypePortAndTxtThenWithdrawsOnStop) {
    test::CapturedOutput output(test::CapturedOutput::BonjourLines::kept);
    const auto advertiser = BonjourAdvertiser::create(io_->executor());
    advertiser->start("Mac de José", 8787, companionTxtRecord(8787, "Mac de José", "192.0.2.10"));

    // Publishing is asynchronous, so the browse is repeated until the name appears.
    ASSERT_TRUE(test::eventually([&] { return find("Mac de José").has_value(); }));
    const auto service = *find("Mac de José");
    EXPECT_EQ(service.type, "_tidewell._tcp");
    EXPECT_EQ(service.domain, "local");
    EXPECT_EQ(service.port, 8787);
    EXPECT_EQ(sorted(service.txt),
              (std::vector<std::string>{"host=Mac de José", "lan=192.0.2.10", "port=8787"}));

    io_->await(advertiser->stop());
    // Withdrawal after stop is also asynchronous, so absence is polled for as well.
    EXPECT_TRUE(test::eventually([&] { return !find("Mac de José").has_value(); }));
    EXPECT_EQ(output.errorLines(), std::vector<std::string>{});
}

TEST_F(BonjourNamespaceTest, AHostNameLongerThanALabelIsAdvertisedCutWithTheWholeNameInTxt) {
    // The 63rd byte begins the "é" of "côté".
    const std::string hostName = "Poste de travail de l’atelier de Jérôme au deuxième, côté cour";
    // Guards the premise: the host name must exceed one DNS label so that the instance name is
    // cut.
    ASSERT_GT(hostName.size(), 63u);
    // This is the expected cut, 62 bytes that stop before the two-byte character starting at byte
    // 63.
    const std::string name = "Poste de travail de l’atelier de Jérôme au deuxième, côt";
    test::CapturedOutput output(test::CapturedOutput::BonjourLines::kept);
    const auto advertiser = BonjourAdvertiser::create(io_->executor());
    advertiser->start(hostName, 8787, companionTxtRecord(8787, hostName, std::nullopt));

    ASSERT_TRUE(test::eventually([&] { return find(name).has_value(); }));
    // Only the instance name is shortened; the TXT host keeps the full original name.
    EXPECT_EQ(sorted(find(name)->txt), (std::vector<std::string>{"host=" + hostName, "port=8787"}));

    io_->await(advertiser->stop());
    EXPECT_EQ(output.errorLines(), std::vector<std::string>{});
}

// Two advertisers claim the same name. The second is expected to be published under the daemon's
// alternative with its own port and TXT, while the first keeps the original name and port.
TEST_F(BonjourNamespaceTest, ANameInUseTakesAvahisAlternative) {
    const auto first = BonjourAdvertiser::create(io_->executor());
    const auto second = BonjourAdvertiser::create(io_->executor());
    first->start("Atelier", 9000, companionTxtRecord(9000, "Atelier", "192.0.2.10"));
    ASSERT_TRUE(test::eventually([&] { return find("Atelier").has_value(); }));

    second->start("Atelier", 9001, companionTxtRecord(9001, "Atelier", std::nullopt));

    // The second advertiser is expected to retry under the alternative name the daemon proposes
    // after the collision.
    ASSERT_TRUE(test::eventually([&] { return find("Atelier #2").has_value(); }));
    const auto renamed = *find("Atelier #2");
    EXPECT_EQ(renamed.port, 9001);
    EXPECT_EQ(sorted(renamed.txt), (std::vector<std::string>{"host=Atelier", "port=9001"}));
    // The first registration is unaffected by the second one's conflict.
    EXPECT_EQ(find("Atelier")->port, 9000);

    io_->await(first->stop());
    io_->await(second->stop());
    EXPECT_TRUE(
        test::eventually([&] { return !find("Atelier").has_value() && !find("Atelier #2").has_value(); }));
}

} // namespace
} // namespace oriel::transport
