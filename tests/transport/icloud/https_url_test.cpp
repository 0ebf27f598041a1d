#include "platform/percent_encoding.hpp"
#include "transport/icloud/webservices/https_url.hpp"

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

TEST(HttpsUrlTest, ParsesOnlyPlainHttpsAddresses) {
    struct Case {
        const char* text;
        bool parses;
        const char* host;
        std::uint16_t port;
        const char* target;
    };
    const Case cases[] = {
        {"https://api.apple-cloudkit.com", true, "api.apple-cloudkit.com", 443, "/"},
        {"HTTPS://Example.com:8443/a/b?c=d", true, "Example.com", 8443, "/a/b?c=d"},
        {"https://127.0.0.1:9/x", true, "127.0.0.1", 9, "/x"},
        {"https://[::1]:444?q", true, "::1", 444, "/?q"},
        {"https://cvws.example/B/x/${f}?o=1", true, "cvws.example", 443, "/B/x/${f}?o=1"},
        {"http://example.com/", false, "", 0, ""},
        {"file:///etc/passwd", false, "", 0, ""},
        {"https://user:pass@example.com/", false, "", 0, ""},
        {"https://example.com/a b", false, "", 0, ""},
        {"https://example.com/a#frag", false, "", 0, ""},
        {"https://example.com/\r\nHost: evil", false, "", 0, ""},
        {"https://:443/", false, "", 0, ""},
        {"https://example.com:0/", false, "", 0, ""},
        {"https://example.com:65536/", false, "", 0, ""},
        {"https://example.com:/", false, "", 0, ""},
        {"https://[::1/", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parseHttpsUrl(c.text);
        ASSERT_EQ(url.has_value(), c.parses);
        if (url) {
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->target, c.target);
        }
    }
    EXPECT_EQ(parseHttpsUrl("https://[::1]:444/")->hostHeader(), "[::1]:444");
    EXPECT_EQ(parseHttpsUrl("https://example.com/")->hostHeader(), "example.com");
}

TEST(HttpsUrlTest, PercentEncodingAndQueries) {
    EXPECT_EQ(platform::percentEncoded("a+b/c=d e~_.-"), "a%2Bb%2Fc%3Dd%20e~_.-");
    EXPECT_EQ(platform::percentEncoded("é"), "%C3%A9");
    EXPECT_EQ(platform::percentDecoded("a%2Bb+c%2f"), "a+b+c/");
    EXPECT_EQ(platform::percentDecoded("%zz"), std::nullopt);
    EXPECT_EQ(platform::percentDecoded("%2"), std::nullopt);
    EXPECT_EQ(queryParameter("x=1&ckWebAuthToken=a%2Bb%3D&y", "ckWebAuthToken"), "a+b=");
    EXPECT_EQ(queryParameter("ckWebAuthTokenX=1", "ckWebAuthToken"), std::nullopt);
    EXPECT_EQ(queryParameter("ckWebAuthToken", "ckWebAuthToken"), "");
}

} // namespace
} // namespace oriel::transport
