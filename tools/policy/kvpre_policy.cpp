// The C entry points of the policy. Nothing here throws past the ABI: the
// only failure inside is memory for the 300 dpi copy.
#include "kvpre_policy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "common/corrections.h"
#include "fast/driver.h"
#include "fast/target_clones.h"
#include "interface/preprocess.h"
#include "policy_rules.h"

namespace {

bool Usable(const PageImage *page) noexcept {
    if (page == nullptr) return false;
    return page->regionCount <= 0 || (page->rows != nullptr && page->regions != nullptr);
}

bool Known(double dpi) noexcept {
    return std::isfinite(dpi) && dpi > 0.0;
}

// Within half a dot of 300 both ways: the page is measured as it is.
bool At300(double xDpi, double yDpi) noexcept {
    return std::fabs(xDpi - 300.0) < 0.5 && std::fabs(yDpi - 300.0) < 0.5;
}

KvprePolicyDecision LibraryDecision(std::int32_t libraryClass) noexcept {
    return KvprePolicyDecision{libraryClass, -1, KvpreActionClass, libraryClass, 0, -1};
}

std::int32_t Correct(const PageImage &page, const kvpre::Correction &correction) noexcept {
#if defined(KVPRE32_PLAIN_PATH)
    return kvpre::PreProcessPage(page, correction);
#else
    return kvpre::PreProcessPageFast(page, correction);
#endif
}

// Bytes [0, size) of bits, a word at a time, blank words skipped.
inline std::size_t InkOfBytes(const std::uint8_t *bits, std::size_t size) noexcept {
    std::size_t ink = 0;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, bits + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) == 0) continue;
        for (const std::uint64_t word : w) ink += static_cast<std::size_t>(std::popcount(word));
    }
    for (; i < size; ++i) ink += static_cast<std::size_t>(std::popcount(bits[i]));
    return ink;
}

// The whole copy, or only the bytes the resampling says may hold ink;
// built for AVX2 too (with a bit-count instruction: in the baseline each
// count is a call).
KVPRE32_CLONES std::size_t InkOf(const kvpolicy::FramedPage &copy) noexcept {
    if (copy.inkFirst.empty()) return InkOfBytes(copy.bits.data(), copy.bits.size());
    std::size_t ink = 0;
    for (std::size_t y = 0; y < copy.inkFirst.size(); ++y) {
        const std::int32_t first = copy.inkFirst[y];
        if (copy.inkEnd[y] <= first) continue;
        ink += InkOfBytes(copy.rows[y] + first, static_cast<std::size_t>(copy.inkEnd[y] - first));
    }
    return ink;
}

}  // namespace

std::int32_t kvpolicy::SpeckShare(FramedPage &copy) noexcept {
    const std::size_t before = copy.ink >= 0 ? static_cast<std::size_t>(copy.ink) : InkOf(copy);
    if (before == 0) return 0;
    if (Correct(copy.image, kvpre::Chain({kvpre::StepKind::Speck, 2})) != 1) return -1;
    // The filter only takes ink away: none appears outside the bytes that
    // held it, and what it leaves is no longer what was counted.
    copy.ink = -1;
    const std::size_t after = InkOf(copy);
    const std::size_t removed = before > after ? before - after : 0;
    return static_cast<std::int32_t>(removed * 1000 / before);
}

std::int32_t kvpolicy::JoinedSpeckShare(FramedPage &copy) noexcept {
    // The thickening adds ink, also beyond the bytes that held it.
    copy.ink = -1;
    copy.inkFirst.clear();
    copy.inkEnd.clear();
    if (Correct(copy.image, kvpre::CorrectionFor(StrokeThin)) != 1) return -1;
    return SpeckShare(copy);
}

extern "C" KVPRE_POLICY_API int32_t KvprePolicyDecide(const PageImage *page, double xDpi, double yDpi,
                                                      const char *policy, KvprePolicyDecision *decision) {
    if (!Usable(page) || decision == nullptr) return 0;
    // ImageType takes a non-const record but only reads it.
    PageImage record = *page;
    return kvpolicy::DecideWithClass(*page, xDpi, yDpi, policy, ImageType(&record), decision);
}

std::int32_t kvpolicy::DecideWithClass(const PageImage &page, double xDpi, double yDpi, const char *policy,
                                       std::int32_t libraryClass, KvprePolicyDecision *decision) noexcept {
    const bool automatic = policy == nullptr || std::strcmp(policy, "auto") == 0;
    if (!automatic && std::strcmp(policy, "library") != 0) return 0;
    if (!automatic || !Known(xDpi) || !Known(yDpi) || page.skipAnalysis != 0) {
        *decision = LibraryDecision(libraryClass);
        return 1;
    }
    const kvpolicy::Band band = kvpolicy::BandFor(xDpi, yDpi);
    std::int32_t measured = libraryClass;
    std::int32_t speckShare = -1;
    std::int32_t joinedShare = -1;
    try {
        // At 300 dpi the copy is the regions' pixels as they are.
        kvpolicy::FramedPage copy = kvpolicy::ResampleTo300(page, xDpi, yDpi);
        if (!At300(xDpi, yDpi)) measured = ImageType(&copy.image);
        // The filter changes the copy; the joined share is measured on the
        // copy as it was, made again in the few cases the rule asks for it
        // (cheaper than keeping a copy of every page the rule may ask for).
        speckShare = kvpolicy::SpeckShare(copy);
        if (speckShare < 0) return 0;
        if (kvpolicy::NeedsJoinedShare(band, measured, speckShare)) {
            copy = kvpolicy::ResampleTo300(page, xDpi, yDpi);
            joinedShare = kvpolicy::JoinedSpeckShare(copy);
            if (joinedShare < 0) return 0;
        }
    } catch (...) {
        return 0;
    }
    if (libraryClass < 0 && kvpolicy::NeedsLibraryClass(band, measured, speckShare)) {
        PageImage record = page;
        libraryClass = ImageType(&record);
    }
    const kvpolicy::Action action =
        kvpolicy::ChooseAction(band, measured, speckShare, joinedShare, libraryClass);
    decision->libraryClass = libraryClass;
    decision->measuredClass = measured;
    decision->action = action.kind;
    const bool byClass = action.kind == KvpreActionClass || action.kind == KvpreActionClassTwice;
    decision->applyClass = byClass ? action.value : -1;
    decision->speckRadius = action.kind == KvpreActionSpecks ? action.value : 0;
    decision->speckShare = speckShare;
    return 1;
}

bool kvpolicy::UsesLibraryClass(const PageImage &page, double xDpi, double yDpi,
                                const char *policy) noexcept {
    const bool automatic = policy == nullptr || std::strcmp(policy, "auto") == 0;
    return !automatic || !Known(xDpi) || !Known(yDpi) || page.skipAnalysis != 0 || At300(xDpi, yDpi);
}

extern "C" KVPRE_POLICY_API int32_t KvprePolicyApply(PageImage *page, const KvprePolicyDecision *decision) {
    if (!Usable(page) || decision == nullptr) return 0;
    switch (decision->action) {
        case KvpreActionNothing:
            return 1;
        case KvpreActionClass:
            if (decision->applyClass < 0 || decision->applyClass > 4) return 0;
            return PreProcess(page, decision->applyClass);
        case KvpreActionClassTwice:
            // A failure in the first pass leaves the regions as PreProcess left them.
            if (decision->applyClass < 0 || decision->applyClass > 4) return 0;
            if (PreProcess(page, decision->applyClass) != 1) return 0;
            return PreProcess(page, decision->applyClass);
        case KvpreActionSpecks:
            if (decision->speckRadius < 1 || decision->speckRadius > kvpre::kMaxSpeckRadius) return 0;
            return Correct(*page, kvpre::Chain({kvpre::StepKind::Speck, decision->speckRadius}));
        default:
            return 0;
    }
}
