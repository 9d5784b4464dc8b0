// Enlarging a row of pixels for a scaled window: each pixel repeated n times, for the
// window surface (sdl.cpp).
#pragma once
#include <cstdint>

// Each of count pixels n times (the common scales unrolled by the compiler).
template <int N> inline void widen_by(uint32_t *to, const uint32_t *from, int count) {
    for (int x = 0; x < count; x++, to += N)
        for (int k = 0; k < N; k++) to[k] = from[x];
}

inline void widen(uint32_t *to, const uint32_t *from, int count, int n) {
    switch (n) {
    case 2:
        return widen_by<2>(to, from, count);
    case 3:
        return widen_by<3>(to, from, count);
    case 4:
        return widen_by<4>(to, from, count);
    default:
        for (int x = 0; x < count; x++, to += n)
            for (int k = 0; k < n; k++) to[k] = from[x];
    }
}
