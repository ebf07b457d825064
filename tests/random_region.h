// Random pages with one random region for the property tests: every left
// offset within a byte, widths around byte and word sizes, heights near 9.
#ifndef KVPRE32_TESTS_RANDOM_REGION_H
#define KVPRE32_TESTS_RANDOM_REGION_H

#include <random>
#include <sstream>
#include <string>

#include "test_page.h"

namespace kvpre::test {

struct RandomRegion {
    TestPage page;
    Region region;
    std::string description;
};

inline RandomRegion MakeRandomRegion(std::uint32_t seed, int maxWidth = 90, int maxHeight = 30) {
    std::mt19937 random(seed);
    const int left = static_cast<int>(random() % 24);
    const int width = 9 + static_cast<int>(random() % (maxWidth - 8));
    const int top = static_cast<int>(random() % 4);
    const int height = 9 + static_cast<int>(random() % (maxHeight - 8));
    const int right = left + width;
    // Rows end exactly at the region's last byte, plus one more byte in some pages.
    const int rowBytes = (right + 7) / 8 + static_cast<int>(random() % 2);
    TestPage page(top + height + static_cast<int>(random() % 3), rowBytes);
    static const double inks[] = {0.02, 0.1, 0.3, 0.5, 0.7, 0.9};
    const double ink = inks[random() % 6];
    page.Randomise(random, ink);
    std::ostringstream text;
    text << "seed " << seed << ": region " << left << "," << top << "," << right << "," << top + height
         << " ink " << ink;
    page.AddRegion(left, top, right, top + height);
    return RandomRegion{page, Region{left, top, right, top + height}, text.str()};
}

}  // namespace kvpre::test

#endif
