#include "cloudkit_standin.hpp"

#include "platform/json_text.hpp"
#include "support/io_threads.hpp"
#include "support/temporary_home.hpp"
#include "transport/icloud/webservices/https_client.hpp"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <boost/json/serialize.hpp>

namespace oriel::transport::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* python = "/usr/bin/python3";
constexpr const char* standInScript = ORIEL_FIXTURES_DIR "/cloudkit_standin.py";

} // namespace

// The function-local static is initialized once, even with concurrent callers; if openssl fails,
// the exception propagates and a later call tries again.
const TestCertificate& TestCertificate::shared() {
    static const TestCertificate certificate = [] {
        // Removed when the program ends.
        static const struct Folder {
            std::string path = [] {
                std::string pattern = (fs::temp_directory_path() / "oriel-ck-cert-XXXXXX").string();
                if (::mkdtemp(pattern.data()) == nullptr) {
                    throw std::runtime_error("cannot create " + pattern);
                }
                return pattern;
            }();
            ~Folder() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } folder;
        const std::string& base = folder.path;
        TestCertificate made{base + "/cert.pem", base + "/key.pem"};
        // Writes an unencrypted P-256 key and a certificate valid for two days whose only subject
        // name is localhost, which is why baseURL uses localhost rather than an IP address.
        runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.keyFile, "-out",
                    made.certificateFile, "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost"});
        return made;
    }();
    return certificate;
}

CloudKitStandIn::CloudKitStandIn(const fs::path& folder)
    : folder_(folder) {
    const auto& certificate = TestCertificate::shared();
    const std::string portFile = (folder_ / "standin.port").string();
    platform::ChildProcessSpec spec;
    spec.executable = python;
    // The script is told where to write its port; the wait below relies on that file appearing.
    spec.arguments = {standInScript, "serve",
                      "--cert",      certificate.certificateFile,
                      "--key",       certificate.keyFile,
                      "--port-file", portFile,
                      "--api-token", apiToken};
    // The server's standard output is discarded; standard error is left as it is.
    spec.standardOutput = platform::ChildStream::null;
    process_ = std::make_unique<platform::ChildProcess>(processContext_.get_executor(), spec);
    // Polls every 10 ms for up to 60 s for the port file.
    const bool ready =
        testsupport::eventually([&] { return fs::exists(portFile); }, std::chrono::seconds(60));
    if (!ready) {
        throw std::runtime_error("the CloudKit stand-in did not start");
    }
    // stoi takes the leading decimal number of the file's text and throws when there is none.
    port_ = static_cast<std::uint16_t>(std::stoi(testsupport::readFile(portFile)));
}

CloudKitStandIn::~CloudKitStandIn() {
    // Destroys the child process object here, while processContext_, whose executor it was built
    // on, still exists.
    process_.reset();
}

std::string CloudKitStandIn::baseURL() const {
    return "https://localhost:" + std::to_string(port_);
}

CloudKitSettings CloudKitStandIn::settings(const std::string& sessionFile) const {
    CloudKitSettings settings;
    settings.containerIdentifier = "iCloud.larkmoor.Tidewell";
    settings.environment = "production";
    settings.apiToken = apiToken;
    settings.baseURL = baseURL();
    settings.sessionFile = sessionFile;
    settings.extraTrustedCertificateFile = TestCertificate::shared().certificateFile;
    // Far above what a request takes on a busy machine, and below the tests' own one-minute waits.
    settings.requestTimeout = std::chrono::seconds(40);
    settings.assetTimeout = std::chrono::seconds(40);
    settings.signInCallbackPort = 0;
    settings.signInWindow = std::chrono::seconds(60);
    return settings;
}

json::value CloudKitStandIn::control(const std::string& name, const json::value& body) {
    // A fresh context for each call: run() below returns as soon as the single request has
    // finished.
    boost::asio::io_context context;
    HttpsClient client{TestCertificate::shared().certificateFile};
    HttpRequest request;
    // A null body selects GET; any other value, even an empty object, is sent as a JSON POST.
    request.method = body.is_null() ? boost::beast::http::verb::get : boost::beast::http::verb::post;
    request.url = baseURL() + "/_standin/" + name;
    if (!body.is_null()) {
        request.contentType = "application/json";
        request.body = json::serialize(body);
    }
    request.timeout = std::chrono::seconds(40);
    // 256 × 1024 × 1024 = 268435456 bytes, room for a long request log.
    request.responseLimit = 256 * 1024 * 1024;
    auto future = boost::asio::co_spawn(context, client.send(std::move(request)), boost::asio::use_future);
    context.run();
    const auto response = future.get();
    if (response.result_int() != 200) {
        throw std::runtime_error("stand-in control " + name + " failed: " + response.body());
    }
    return *platform::parseJson(response.body());
}

json::array CloudKitStandIn::requests() {
    return control("requests").as_array();
}

std::vector<json::object> CloudKitStandIn::requestsOf(const std::string& op) {
    std::vector<json::object> found;
    for (const auto& request : requests()) {
        const auto& object = request.as_object();
        // A request whose "op" is not a string is skipped; a request with no "op" makes at()
        // throw.
        if (object.at("op").is_string() && object.at("op").as_string() == op) {
            found.push_back(object);
        }
    }
    return found;
}

std::string CloudKitStandIn::issueToken() {
    // An empty object rather than null, so the call is a POST; the reply must hold a string
    // "token".
    return std::string{control("issue-token", json::object{}).at("token").as_string()};
}

void CloudKitStandIn::inject(json::object injection) {
    control("inject", injection);
}

void CloudKitStandIn::release(const std::string& hold) {
    // The body is {"hold": <name>}.
    control("release", json::object{{"hold", hold}});
}

} // namespace oriel::transport::test
