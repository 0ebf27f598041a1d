#pragma once

#include "platform/child_process.hpp"
#include "support/run_program.hpp"
#include "transport/icloud/webservices/cloudkit_settings.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace oriel::transport::test {

// A certificate and key made for this test program: for "localhost" only, so that the address
// 127.0.0.1 does not match it.
struct TestCertificate {
    std::string certificateFile;
    std::string keyFile;

    // Made once per process with `openssl req`.
    static const TestCertificate& shared();
};

// The python3 stand-in of CloudKit Web Services (tests/fixtures/cloudkit_standin.py), started on a
// free loopback port for the life of the object.
class CloudKitStandIn {
public:
    static constexpr const char* apiToken = "test+api/token=";

    explicit CloudKitStandIn(const std::filesystem::path& folder);
    ~CloudKitStandIn();
    CloudKitStandIn(const CloudKitStandIn&) = delete;
    CloudKitStandIn& operator=(const CloudKitStandIn&) = delete;

    std::uint16_t port() const { return port_; }
    // https://localhost:<port>
    std::string baseURL() const;

    // Settings that reach the stand-in, trust its certificate and keep the session in `sessionFile`.
    CloudKitSettings settings(const std::string& sessionFile) const;

    // A control call: POST /_standin/<name> with `body`, or GET when `body` is null.
    boost::json::value control(const std::string& name, const boost::json::value& body = nullptr);

    // The requests that reached the service so far.
    boost::json::array requests();
    // Only those of one operation ("private/records/modify").
    std::vector<boost::json::object> requestsOf(const std::string& op);

    // A new valid web-auth token, as after a sign-in.
    std::string issueToken();

    // Makes the next matching request get this answer.
    void inject(boost::json::object injection);
    // Lets the requests held under this name (an injection's "hold") go on.
    void release(const std::string& hold);

private:
    std::filesystem::path folder_;
    boost::asio::io_context processContext_;
    std::unique_ptr<platform::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

using testsupport::runProgram;

} // namespace oriel::transport::test
