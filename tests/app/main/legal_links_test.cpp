#include "app/main/legal_links.hpp"

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

// The host comes from the build: whatever it is set to, both pages must be absolute https addresses.
TEST(LegalLinks, AreAbsoluteHttpsAddressesOfThePublisher) {
    for (const auto& [address, path] : {std::pair{termsURL(), "/apps/oriel/terms.html"},
                                        std::pair{privacyURL(), "/apps/oriel/privacy.html"}}) {
        EXPECT_TRUE(address.isValid()) << address.errorString().toStdString();
        EXPECT_EQ(address.scheme().toStdString(), "https");
        EXPECT_EQ(address.host().toStdString(), ORIEL_PUBLISHER_HOST);
        EXPECT_EQ(address.path().toStdString(), path);
    }
}

} // namespace
} // namespace oriel::app
