/*
 * Builds the GitTest fixture: a temporary home, environment that makes git skip the system config
 * and read a global config written there, an io_context run by the requested number of threads and
 * kept alive by a work guard, and helpers that run git to build repositories. Members are built in
 * declaration order, so home_ exists before globalConfig_ reads its path.
 */
#include "git_test_repository.hpp"

#include "platform/child_process.hpp"

namespace oriel::hub::testing {

namespace asio = boost::asio;

GitTest::GitTest(int threads)
    : home_(std::filesystem::temp_directory_path() / "oriel-git-")
    , noSystemConfig_("GIT_CONFIG_NOSYSTEM", std::string("1"))
    , globalConfig_("GIT_CONFIG_GLOBAL", (home_.path() / ".gitconfig").string())
    , context_(threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT)
    , work_(asio::make_work_guard(context_))
    , hubStrand_(asio::make_strand(context_)) {
    // Git needs an identity to commit; the tests expect the branch main, and signing is turned off
    // so commits need no key.
    testsupport::writeFile(home_.path() / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n"
                                                        "[init]\n\tdefaultBranch = main\n"
                                                        "[commit]\n\tgpgsign = false\n");
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

GitTest::~GitTest() {
    // Dropping the work guard and stopping the context lets run() return on every thread; they are
    // joined before any member they touch is destroyed.
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
}

std::string GitTest::git(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    platform::ChildProcessSpec spec;
    // Calls /usr/bin/git directly, apart from GitInspector::gitExecutable.
    spec.executable = "/usr/bin/git";
    spec.arguments = std::move(arguments);
    spec.workingDirectory = folder.string();
    spec.standardError = platform::ChildStream::pipe;
    auto strand = asio::make_strand(context_);
    auto run = [spec, strand]() -> asio::awaitable<platform::ChildOutput> {
        co_return co_await platform::collectOutput(std::make_shared<platform::ChildProcess>(strand, spec));
    };
    auto future = asio::co_spawn(strand, run(), asio::use_future);
    // Blocks the calling thread, so this must not be called from a thread of context_; with one
    // thread the coroutine could never run.
    const platform::ChildOutput output = future.get();
    // EXPECT and not ASSERT: a failed run is recorded, but its output is still returned.
    EXPECT_EQ(output.status, 0) << "git " << spec.arguments.front() << ": " << output.standardError;
    return output.standardOutput;
}

std::filesystem::path
GitTest::makeRepository(const std::string& name,
                        std::initializer_list<std::pair<std::string, std::string>> files) {
    const auto folder = home() / name;
    std::filesystem::create_directories(folder);
    // With an empty file list, git finds nothing to commit and the commit check fails.
    git(folder, {"init", "-q"});
    for (const auto& [path, content] : files) {
        testsupport::writeFile(folder / path, content);
    }
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

} // namespace oriel::hub::testing
