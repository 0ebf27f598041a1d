/*
 * Builds and reads back test images with libvips. encodedImage makes a gradient or noise plane,
 * widens it to three 8-bit bands, optionally tags an orientation, and encodes it by suffix.
 * decodedSize and base64Decoded read results back, and each libvips image is held by a unique_ptr
 * that drops its reference.
 */
#include "test_images.hpp"

#include <memory>
#include <stdexcept>
#include <vips/vips.h>

namespace oriel::hub::testing {
namespace {

void ensureVips() {
    // The static is set once, and a failed start is remembered, so every later call throws.
    static const bool ready = VIPS_INIT("hub_preview_tests") == 0;
    if (!ready) {
        throw std::runtime_error("libvips did not start");
    }
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

Image checked(VipsImage* image) {
    if (image == nullptr) {
        throw std::runtime_error(vips_error_buffer());
    }
    return Image{image};
}

} // namespace

std::string encodedImage(int width, int height, const char* suffix, bool noisy, int orientation) {
    ensureVips();
    VipsImage* made = nullptr;
    if (noisy) {
        vips_gaussnoise(&made, width, height, "mean", 128.0, "sigma", 60.0, nullptr);
    } else {
        vips_xyz(&made, width, height, nullptr); // two bands, x and y: a smooth gradient
    }
    const Image plane = checked(made);
    // The plane is joined three times: the gradient's two bands become six and the noise's one
    // becomes three, and the extract then keeps the first three.
    VipsImage* copies[3] = {plane.get(), plane.get(), plane.get()};
    // made is reset before each call, so checked sees null when a call yields no image.
    made = nullptr;
    vips_bandjoin(copies, &made, 3, nullptr);
    const Image joined = checked(made);
    made = nullptr;
    vips_extract_band(joined.get(), &made, 0, "n", 3, nullptr);
    const Image colour = checked(made);
    made = nullptr;
    vips_cast_uchar(colour.get(), &made, nullptr);
    Image image = checked(made);
    if (orientation != 0) {
        made = nullptr;
        // The tag goes on a fresh copy rather than on an image that other operations may still
        // reference.
        vips_copy(image.get(), &made, nullptr);
        image = checked(made);
        vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_image_write_to_buffer(image.get(), suffix, &buffer, &length, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

std::optional<ImageSize> decodedSize(std::string_view bytes) {
    ensureVips();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (image == nullptr) {
        // The error is cleared so a failed decode does not leave messages behind for later
        // callers.
        vips_error_clear();
        return std::nullopt;
    }
    const Image held{image};
    return ImageSize{vips_image_get_width(image), vips_image_get_height(image)};
}

bool isJpeg(std::string_view bytes) {
    return bytes.starts_with("\xFF\xD8\xFF");
}

std::string base64Decoded(std::string_view text) {
    std::size_t length = 0;
    // g_base64_decode needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string terminated(text);
    guchar* bytes = g_base64_decode(terminated.c_str(), &length);
    std::string decoded(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return decoded;
}

} // namespace oriel::hub::testing
