#pragma once

#include <cstddef>
#include <functional>

namespace oriel::platform {

// Mixes the hash of `value` into `seed` (the Boost recipe), so that field order matters.
template <class T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The hash of all the fields, in the order given.
template <class... Fields>
std::size_t hashAll(const Fields&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, fields), ...);
    return seed;
}

} // namespace oriel::platform
