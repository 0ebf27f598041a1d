/*
 * Tests the QR helpers. It decodes qrImage's PNG and terminalQR's block text with the zbarimg tool
 * and checks the PNG's size against the matrix size. It compares the block layout with hand-built
 * matrices, tells the correction levels apart by symbol size, and checks that input which cannot
 * be encoded is refused. Tests that need zbarimg use QRCodeTest, which skips them when the tool is
 * absent and writes each image into its own temporary folder.
 */
#include "lan_test_support.hpp"
#include "platform/unicode_text.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/network_helper.hpp"
#include "transport/lan/qr_code.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace fs = std::filesystem;

// One long link, built once, is shared by every test that needs real content.
const std::string link = NetworkHelper::pairingURL("Mac de José", "192.168.1.20", 8787,
                                                   "5f0c3e9a7b21d4c68e0f1a2b3c4d5e6f708192a3b4c5d6e7");

class QRCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasCommand("zbarimg")) {
            GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
        }
    }

    // What zbarimg reads in the image, or the empty text.
    std::string scan(const std::vector<std::uint8_t>& png) {
        // Each scan overwrites the same file in the fixture's folder.
        const fs::path path = folder_.path() / "code.png";
        testsupport::writeFile(path, std::string(png.begin(), png.end()));
        auto text = test::runCommand({"zbarimg", "--quiet", "--raw", path.string()}).output;
        // zbarimg ends its raw output with a newline, which would otherwise break the comparison
        // with the link.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    testsupport::TemporaryHome folder_{"/tmp/oriel-qr-"};
};

// PNG stores its integers big-endian; offsets 16 and 20 are IHDR's width and height, which follow
// the 8-byte signature, the chunk length and the chunk type.
std::uint32_t bigEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

TEST_F(QRCodeTest, ImageDecodesBackToTheLinkAtTheAppsScaleAndAFractionalOne) {
    const auto matrix = NetworkHelper::qrCode(link);
    ASSERT_TRUE(matrix);
    for (const double scale : {8.0, 3.5}) {
        SCOPED_TRACE(scale);
        const auto png = NetworkHelper::qrImage(link, scale);
        ASSERT_TRUE(png);
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1a\n");
        // The image has a one-module border on each side and rounds up; for example, a matrix of
        // 33 modules at scale 3.5 gives ceil(35 × 3.5) = ceil(122.5) = 123 pixels.
        const auto side = static_cast<std::uint32_t>(std::ceil((matrix->size + 2) * scale));
        EXPECT_EQ(bigEndianAt(*png, 16), side); // IHDR width
        EXPECT_EQ(bigEndianAt(*png, 20), side); // IHDR height
        EXPECT_EQ(scan(*png), link);
    }
}

// Turns the block characters back into modules: line k holds image rows 2k - 1 and 2k, character
// c + 1 image column c; the image's border of one module is dropped.
QRMatrix modulesOfBlocks(const std::string& text) {
    // For each line, rows holds the upper halves of its characters and lowers the lower halves: █
    // sets both, ▀ only the upper, ▄ only the lower, and a space neither.
    std::vector<std::vector<bool>> rows{{}};
    std::vector<std::vector<bool>> lowers{{}};
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            rows.emplace_back();
            lowers.emplace_back();
            ++i;
            continue;
        }
        const auto length = static_cast<std::size_t>(platform::utf8SequenceLength(text, i));
        const std::string character = text.substr(i, length);
        i += length;
        rows.back().push_back(character == "█" || character == "▀");
        lowers.back().push_back(character == "█" || character == "▄");
    }
    std::vector<std::vector<bool>> image;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (k > 0) {
            image.push_back(rows[k]);
        }
        image.push_back(lowers[k]);
    }
    QRMatrix matrix;
    // Each line has two columns on each side outside the modules, so for example "  ███  " gives
    // size 7 - 4 = 3.
    matrix.size = static_cast<int>(rows.front().size()) - 4;
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            // Module (r, c) is image row r + 1, after the border row, and character column c + 2.
            matrix.modules.push_back(
                image.at(static_cast<std::size_t>(row) + 1).at(static_cast<std::size_t>(column) + 2));
        }
    }
    return matrix;
}

TEST_F(QRCodeTest, TerminalTextDecodesBackToTheLink) {
    const auto text = NetworkHelper::terminalQR(link);
    ASSERT_TRUE(text);
    const auto matrix = modulesOfBlocks(*text);
    ASSERT_GT(matrix.size, 0);
    const auto png = qrPng(matrix, 8);
    ASSERT_TRUE(png);
    EXPECT_EQ(scan(*png), link);
}

TEST(QRCodeShapeTest, TerminalBlocksPairRowsStartingAboveTheImage) {
    // An odd image height (3 modules + border = 5): the last line is all spaces. An even one (4): the
    // last line shows the last row in its upper halves.
    const QRMatrix allDark{.size = 3, .modules = std::vector<std::uint8_t>(9, 1)};
    EXPECT_EQ(terminalBlocks(allDark), "       \n"
                                       "  ███  \n"
                                       "  ▀▀▀  \n"
                                       "       ");
    const QRMatrix diagonal{.size = 2, .modules = {1, 0, 0, 1}};
    EXPECT_EQ(terminalBlocks(diagonal), "      \n"
                                        "  ▀▄  \n"
                                        "      ");
    const QRMatrix tall{.size = 2, .modules = {0, 1, 1, 1}};
    EXPECT_EQ(terminalBlocks(tall), "      \n"
                                    "  ▄█  \n"
                                    "      ");
}

TEST(QRCodeShapeTest, ImageUsesLevelMAndTerminalTextLevelL) {
    // 15 bytes fit a version 1 symbol (21 modules) at level L but need version 2 (25) at level M.
    const std::string fifteen = "ABCDEFGHIJKLMNO";
    // These two sizes hold only if the encoder picks the smallest version that fits, which is what
    // makes the size below reveal the level.
    ASSERT_EQ(encodeQR(fifteen, QRCorrectionLevel::low)->size, 21);
    ASSERT_EQ(encodeQR(fifteen, QRCorrectionLevel::medium)->size, 25);
    // At level M the image would have 27 rows and therefore 14 lines instead of 13.
    EXPECT_EQ(NetworkHelper::qrCode(fifteen)->size, 25);
    const auto text = NetworkHelper::terminalQR(fifteen);
    ASSERT_TRUE(text);
    // An image of 23 rows: lines for the rows -1, 1, …, 23.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n') + 1, 13);
}

TEST(QRCodeShapeTest, WhatCannotBeEncodedGivesNothing) {
    EXPECT_FALSE(encodeQR("", QRCorrectionLevel::medium));
    EXPECT_FALSE(encodeQR("caf\xc3", QRCorrectionLevel::medium));
    // 2953 bytes is the most that a version 40 symbol holds at level L in byte mode, so one byte
    // more cannot be encoded.
    EXPECT_FALSE(encodeQR(std::string(2954, 'a'), QRCorrectionLevel::low));
    EXPECT_TRUE(encodeQR(std::string(2953, 'a'), QRCorrectionLevel::low));
    EXPECT_FALSE(NetworkHelper::terminalQR(""));
    for (const double scale : {0.0, -8.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e6}) {
        EXPECT_FALSE(NetworkHelper::qrImage(link, scale)) << scale;
    }
}

TEST(QRCodeShapeTest, ATinyScaleGivesOnePixel) {
    // A positive scale, however small, still rounds up to one pixel instead of zero.
    const auto png = NetworkHelper::qrImage(link, 1e-12);
    ASSERT_TRUE(png);
    EXPECT_EQ(bigEndianAt(*png, 16), 1u); // IHDR width
    EXPECT_EQ(bigEndianAt(*png, 20), 1u); // IHDR height
}

} // namespace
} // namespace oriel::transport
