#include "hub/preview/jpeg_downscaler.hpp"

#include <memory>
#include <unistd.h>
#include <vips/vips.h>

namespace oriel::hub::FilePreviewer {
namespace {

// libvips once per process: the first caller initialises it, any others wait for that.
bool imageLibraryReady() {
    static const bool ready = [] {
        if (VIPS_INIT("oriel-bridge") != 0) {
            return false;
        }
        // Files named by the companion reach only the loaders that are fuzzed and kept for hostile input.
        vips_block_untrusted_set(TRUE);
        // Each preview opens its own file once: an operation cache would only hold memory, and could
        // answer a changed file from an old result.
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SourceHandle = std::unique_ptr<VipsSource, ObjectRelease>;
using ImageHandle = std::unique_ptr<VipsImage, ObjectRelease>;

std::optional<std::string> failed() {
    vips_error_clear();
    return std::nullopt;
}

} // namespace

std::optional<std::string> downscaledJpeg(int descriptor, int maxPixelSize, std::int64_t pixelLimit) {
    if (!imageLibraryReady() || maxPixelSize <= 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    const SourceHandle source{vips_source_new_from_descriptor(descriptor)};
    if (!source) {
        return failed();
    }
    // The header alone first, to refuse an image too large to decode.
    {
        const ImageHandle header{
            vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
        if (!header) {
            return failed();
        }
        const std::int64_t pixels =
            std::int64_t{vips_image_get_width(header.get())} * vips_image_get_height(header.get());
        if (pixels <= 0 || pixels > pixelLimit) {
            return failed();
        }
    }
    // Shrink-on-load: JPEG and WebP decode at a reduced size; the orientation tag is applied.
    VipsImage* made = nullptr;
    if (vips_thumbnail_source(source.get(), &made, maxPixelSize, "height", maxPixelSize, "size",
                              VIPS_SIZE_DOWN, nullptr) != 0) {
        return failed();
    }
    const ImageHandle thumbnail{made};
    void* bytes = nullptr;
    std::size_t length = 0;
    // Stripped of metadata: the orientation is already applied, and location data stays on the computer.
    if (vips_jpegsave_buffer(thumbnail.get(), &bytes, &length, "Q", previewJpegQuality, "strip", TRUE,
                             nullptr) != 0) {
        return failed();
    }
    std::string jpeg(static_cast<const char*>(bytes), length);
    g_free(bytes);
    return jpeg;
}

} // namespace oriel::hub::FilePreviewer
