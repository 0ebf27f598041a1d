/*
 * Gives every preview test a fresh temporary home. Inside it, work is set as scope.workspacesRoot
 * and tmp is exported as TMPDIR. read passes the fixture's scope to FilePreviewer::readFile, so
 * tests change scope before reading.
 */
#pragma once

#include "hub/preview/file_previewer.hpp"
#include "support/temporary_home.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace oriel::hub::testing {

// A temporary HOME holding the workspaces root "work" and the temporary folder "tmp" (as TMPDIR).
class PreviewTest : public ::testing::Test {
protected:
    PreviewTest()
        : home_(std::filesystem::temp_directory_path() / "oriel-preview-")
        , temporary_("TMPDIR", (home_.path() / "tmp").string()) {
        std::filesystem::create_directories(work());
        std::filesystem::create_directories(home() / "tmp");
        scope.workspacesRoot = work().string();
    }

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path work() const { return home_.path() / "work"; }

    protocol::MacFilePreview read(const std::string& path,
                                  std::optional<std::int64_t> startLine = std::nullopt,
                                  std::optional<std::int64_t> endLine = std::nullopt) {
        return FilePreviewer::readFile(scope, path, startLine, endLine);
    }

    FilePreviewScope scope;

private:
    testsupport::TemporaryHome home_;
    testsupport::ScopedEnv temporary_;
};

} // namespace oriel::hub::testing
