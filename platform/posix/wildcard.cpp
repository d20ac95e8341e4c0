#include "wildcard.h"

#include <cstring>

#include "../ascii.h"

namespace plat {

namespace {

unsigned char fold_upper(unsigned char c) { return static_cast<unsigned char>(ascii::to_upper(static_cast<char>(c))); }

// Plain glob matching with '*' and '?', ASCII letters case-insensitive.
// Iterative with one back-tracking point: linear in practice, never recursive.
bool glob(const unsigned char* m, const unsigned char* n) {
    const unsigned char* star_m = nullptr;
    const unsigned char* star_n = nullptr;
    while (*n) {
        if (*m == '*') {
            star_m = ++m;
            star_n = n;
            continue;
        }
        if (*m && (*m == '?' || fold_upper(*m) == fold_upper(*n))) {
            ++m;
            ++n;
            continue;
        }
        if (!star_m) return false;
        m = star_m;
        n = ++star_n;
    }
    while (*m == '*') ++m;
    return *m == '\0';
}

}  // namespace

bool wildcard_match(const char* mask, const char* name) {
    const unsigned char* m = reinterpret_cast<const unsigned char*>(mask);
    const unsigned char* n = reinterpret_cast<const unsigned char*>(name);
    if (glob(m, n)) return true;
    // A trailing ".*" also stands for "no extension at all": "*.*" matches
    // every name, "readme.*" matches "readme".  So does a trailing ".": "*."
    // matches the names without a dot, "readme." matches "readme".
    std::size_t len = std::strlen(mask);
    std::size_t tail = 0;
    if (len >= 2 && mask[len - 2] == '.' && mask[len - 1] == '*') {
        tail = 2;
    } else if (len >= 1 && mask[len - 1] == '.') {
        tail = 1;
    }
    if (tail > 0 && std::strchr(name, '.') == nullptr) {
        char shorter[1024];
        if (len - tail >= sizeof shorter) return false;
        std::memcpy(shorter, mask, len - tail);
        shorter[len - tail] = '\0';
        return glob(reinterpret_cast<const unsigned char*>(shorter), n);
    }
    return false;
}

int search_order(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (std::size_t i = 0;; ++i) {
        unsigned char x = fold_upper(p[i]);
        unsigned char y = fold_upper(q[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return std::strcmp(a, b);
}

}  // namespace plat
