/*
 * Tests writeFileAtomically and createDirectories in a fresh folder that mkdtemp makes under /tmp,
 * which is removed after each test. The tests expect a written file to get exactly the asked mode
 * whatever the umask. The write must replace an existing file or symlink in place and leave no
 * temporary behind. A failure must throw a FileError that carries the errno code and names the
 * path.
 */
#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/oXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so any extra bit fails the
    // exact comparisons.
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    static std::string contentsOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::string root_;
};

// Without the exact mode, umask 0 would leave the mode open and 077 would strip the script's bits.
// The old mask is restored before the checks.
TEST_F(AtomicFileTest, WritesWithExactModeWhateverTheMask) {
    const mode_t previous = ::umask(0);
    const std::string path = root_ + "/secret.json";
    writeFileAtomically(path, "first", 0600);
    ::umask(077);
    const std::string script = root_ + "/run.py";
    writeFileAtomically(script, "#!", 0700);
    ::umask(previous);

    EXPECT_EQ(contentsOf(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(script), 0700u);
}

TEST_F(AtomicFileTest, ReplacesExistingFileAndLeavesNoTemporary) {
    const std::string path = root_ + "/config.json";
    { std::ofstream(path) << "old contents that are longer"; }
    fs::permissions(path, fs::perms(0644));
    writeFileAtomically(path, std::string(100000, 'x'), 0600);

    EXPECT_EQ(contentsOf(path), std::string(100000, 'x'));
    EXPECT_EQ(modeOf(path), 0600u);
    // Only config.json is left in the folder, so the write leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ReplacesASymlinkRatherThanItsTarget) {
    const std::string target = root_ + "/target";
    const std::string link = root_ + "/link";
    { std::ofstream(target) << "target"; }
    fs::create_symlink(target, link);
    writeFileAtomically(link, "new", 0600);

    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(contentsOf(link), "new");
    EXPECT_EQ(contentsOf(target), "target");
}

TEST_F(AtomicFileTest, FailureNamesThePath) {
    const std::string path = root_ + "/missing/file.json";
    try {
        writeFileAtomically(path, "x", 0600);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find(root_ + "/missing/"), std::string::npos) << error.what();
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// Under umask 022, new folders still get 0700 and the existing one keeps 0755. A trailing slash
// and a repeated call both succeed, and a regular file on the path or at its end throws.
TEST_F(AtomicFileTest, CreatesMissingFoldersAndKeepsExistingModes) {
    const mode_t previous = ::umask(022);
    fs::create_directory(root_ + "/open");
    fs::permissions(root_ + "/open", fs::perms(0755));
    createDirectories(root_ + "/open/a/b/", 0700);
    createDirectories(root_ + "/open/a/b", 0700);
    ::umask(previous);

    EXPECT_EQ(modeOf(root_ + "/open"), 0755u);
    EXPECT_EQ(modeOf(root_ + "/open/a"), 0700u);
    EXPECT_EQ(modeOf(root_ + "/open/a/b"), 0700u);

    { std::ofstream(root_ + "/plain") << "x"; }
    EXPECT_THROW(createDirectories(root_ + "/plain/sub", 0700), FileError);
    EXPECT_THROW(createDirectories(root_ + "/plain", 0700), FileError);
}

} // namespace
} // namespace oriel::platform
