#pragma once

namespace oriel::app::test {

// Qt Quick's software scene graph gives the images of a window back only at its next frame, which a
// window closed as the process ends never draws: the first windows of the views leave a bounded set of
// images until the process ends (the amount does not grow with more windows), not leaks of the program.
// These LeakSanitizer suppressions name them; they need whole stacks, as `quickLeaksAsanOptions` asks,
// to see which images they are.
inline constexpr char quickLeakSuppressions[] = "leak:oriel::app::SymbolImageProvider::requestImage\n"
                                                "leak:QSGRenderContext::textureForFactory\n";
inline constexpr char quickLeaksAsanOptions[] = "fast_unwind_on_malloc=0";

} // namespace oriel::app::test
