// What PreProcess does for each stroke class, as a chain of steps: the one
// table both paths, the tests and the benchmarks take the classes from.
//
// A block is named by its width: 3 is the 3 x 2 block, 2 the 2 x 2 block,
// both with their origin at the top-left pixel (ink spreads right and up
// when dilating; erosion keeps a pixel when the block to its right and
// above is ink). A speck filter is named by its radius.
#ifndef KVPRE32_COMMON_CORRECTIONS_H
#define KVPRE32_COMMON_CORRECTIONS_H

#include <cstdint>

#include "kvpre32.h"

namespace kvpre {

enum class StepKind : std::int32_t { Dilate, Erode, Speck };

struct Step {
    StepKind kind = StepKind::Dilate;
    std::int32_t size = 0;  // block width (2 or 3), or speck radius (1 to 3)
};

constexpr int kMaxSteps = 4;
constexpr std::int32_t kMaxSpeckRadius = 3;

// The steps of a correction, run in order, each on the result of the one
// before. No steps: the page is left as it is.
struct Correction {
    Step steps[kMaxSteps] = {};
    int count = 0;
};

// A chain of the given steps.
constexpr Correction Chain(Step first, Step second = {}, Step third = {}) noexcept {
    Correction correction;
    correction.steps[0] = first;
    correction.steps[1] = second;
    correction.steps[2] = third;
    correction.count = third.size != 0 ? 3 : second.size != 0 ? 2 : 1;
    return correction;
}

constexpr Correction CorrectionFor(std::int32_t strokeClass) noexcept {
    switch (strokeClass) {
        case StrokeVeryThin:
            return Chain({StepKind::Dilate, 3});
        case StrokeThin:
            return Chain({StepKind::Dilate, 2});
        case StrokeThick:
            return Chain({StepKind::Speck, 2}, {StepKind::Erode, 2}, {StepKind::Speck, 2});
        case StrokeVeryThick:
            return Chain({StepKind::Speck, 3}, {StepKind::Erode, 3}, {StepKind::Speck, 2});
        default:
            return Correction();
    }
}

// Whether the correction is a dilation alone, which the fast path sweeps
// without rings and along rows of regions.
constexpr bool IsLoneDilation(const Correction &correction) noexcept {
    return correction.count == 1 && correction.steps[0].kind == StepKind::Dilate;
}

// Whether a correction is valid for both paths: 1 to kMaxSteps steps,
// blocks 2 or 3 wide, speck radii 1 to kMaxSpeckRadius.
constexpr bool IsValid(const Correction &correction) noexcept {
    if (correction.count < 1 || correction.count > kMaxSteps) return false;
    for (int i = 0; i < correction.count; ++i) {
        const Step &step = correction.steps[i];
        const bool block = step.kind != StepKind::Speck;
        if (block && step.size != 2 && step.size != 3) return false;
        if (!block && (step.size < 1 || step.size > kMaxSpeckRadius)) return false;
    }
    return true;
}

}  // namespace kvpre

#endif
