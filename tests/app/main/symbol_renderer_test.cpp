/*
 * Checks the symbol renderer. Every known name must yield a non-null image with more than twenty
 * mostly opaque pixels, and unknown names or path-like names must yield a null image. The given
 * colour must fill the ink, keeping its alpha, while white parts come out transparent.
 */
#include "app/ui/symbol_renderer.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

TEST(Symbols, EveryNamedSymbolIsDrawn) {
    const char* names[] = {
        "exclamationmark.shield.fill",
        "bolt.slash.circle",
        "iphone.radiowaves.left.and.right",
        "sparkles",
        "arrow.up.right.circle.fill",
        "arrow.down.app.fill",
        "wifi",
        "icloud.fill",
        "exclamationmark.triangle.fill",
        "folder",
        "checkmark.circle.fill",
        "doc.on.doc",
        "arrow.left.arrow.right.circle",
        "arrow.clockwise",
        "qrcode",
        "checkmark",
    };
    for (const char* name : names) {
        const QImage image = renderSymbol(QString::fromLatin1(name), QSize(32, 32), Qt::black);
        ASSERT_FALSE(image.isNull()) << name;
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A pixel counts as ink only when its alpha is above 128, so faint antialiased
                // edges do not count.
                inked += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 20) << name << " draws nothing";
    }
    EXPECT_FALSE(renderAppIcon(QSize(48, 48)).isNull());
}

TEST(Symbols, UnknownNamesAndPathsDrawNothing) {
    // The empty name, a parent-directory step, a leading slash and a slash-separated suffix must
    // all be refused rather than looked up.
    for (const char* name : {"", "no.such.symbol", "../symbols/wifi", "/wifi", "wifi/ff0000ff"}) {
        EXPECT_TRUE(renderSymbol(QString::fromLatin1(name), QSize(16, 16), Qt::black).isNull()) << name;
    }
}

TEST(Symbols, BlackIsInkInTheColourAndWhiteIsAHole) {
    // The shield is ink; the exclamation mark drawn white on it is a hole.
    const QColor orange(0xff, 0x95, 0x00);
    const QImage shield = renderSymbol(QStringLiteral("exclamationmark.shield.fill"), QSize(48, 48), orange);
    // At 48 pixels, (12, 16) falls on the shield body and (24, 20) inside the exclamation mark, so
    // both checks depend on how that symbol is drawn.
    const QColor ink = shield.pixelColor(12, 16);
    EXPECT_EQ(ink.alpha(), 255);
    EXPECT_EQ(ink.rgb(), orange.rgb());
    EXPECT_EQ(shield.pixelColor(24, 20).alpha(), 0);

    // A half-transparent colour stays half-transparent.
    const QImage faint =
        renderSymbol(QStringLiteral("exclamationmark.shield.fill"), QSize(48, 48), QColor(0, 0, 0, 128));
    EXPECT_NEAR(faint.pixelColor(12, 16).alpha(), 128, 1);
}

} // namespace
} // namespace oriel::app
