// What the library answers for a page, called directly through the public
// header, and what the correction policy makes of it through
// libkvpre_policy.so as a host loads it: the references the command's
// output is compared with.
#ifndef KVPRE_TESTS_CLI_REFERENCE_H
#define KVPRE_TESTS_CLI_REFERENCE_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kvpre32.h"
#include "kvpre_policy.h"
#include "test_support.h"

namespace kvtest {

struct Corrected {
    int strokeClass = -1;  // the library's class (or the one given)
    InkPage page;
    KvprePolicyDecision decision{};  // when the policy chose
};

// The policy's two functions from the shared library.
struct PolicyLibrary {
    decltype(&KvprePolicyDecide) decide = nullptr;
    decltype(&KvprePolicyApply) apply = nullptr;

    static const PolicyLibrary &Get() {
        static const PolicyLibrary library = [] {
            void *handle = dlopen(KVPRE_POLICY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
            PolicyLibrary l;
            l.decide = reinterpret_cast<decltype(&KvprePolicyDecide)>(dlsym(handle, "KvprePolicyDecide"));
            l.apply = reinterpret_cast<decltype(&KvprePolicyApply)>(dlsym(handle, "KvprePolicyApply"));
            if (l.decide == nullptr || l.apply == nullptr) throw std::runtime_error("policy symbols missing");
            return l;
        }();
        return library;
    }
};

// Classifies (unless strokeClass is given) and corrects the page over the
// regions (the whole page when there are none). policy: nullptr for the
// library alone (ImageType, then PreProcess); "auto" or "library" for the
// policy kvpre applies by default, deciding from the page's resolution.
inline Corrected CorrectDirect(const InkPage &page, int strokeClass = -1, std::vector<Region> regions = {},
                               const char *policy = "auto") {
    if (regions.empty()) regions.push_back(Region{0, 0, page.width, page.height});
    std::vector<std::uint8_t> bits = Pack(page);
    const std::size_t stride = static_cast<std::size_t>((page.width + 7) / 8);
    std::vector<std::uint8_t *> rows;
    for (int y = 0; y < page.height; ++y) rows.push_back(bits.data() + static_cast<std::size_t>(y) * stride);
    PageImage image{};
    image.rows = rows.data();
    image.regionCount = static_cast<int32_t>(regions.size());
    image.regions = regions.data();
    Corrected result;
    result.strokeClass = strokeClass >= 0 ? strokeClass : ImageType(&image);
    if (strokeClass >= 0 || policy == nullptr) {
        PreProcess(&image, result.strokeClass);
    } else {
        const PolicyLibrary &library = PolicyLibrary::Get();
        if (library.decide(&image, page.xdpi, page.ydpi, policy, &result.decision) != 1 ||
            library.apply(&image, &result.decision) != 1) {
            throw std::runtime_error("the policy failed");
        }
    }
    result.page = Unpack(bits, page.width, page.height);
    result.page.xdpi = page.xdpi;
    result.page.ydpi = page.ydpi;
    return result;
}

}  // namespace kvtest

#endif
