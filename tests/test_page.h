// A page for the tests: rows allocated one by one, each exactly as long as
// asked (so that the sanitizers catch a byte read or written past its end),
// and helpers to set and read pixels.
#ifndef KVPRE32_TESTS_TEST_PAGE_H
#define KVPRE32_TESTS_TEST_PAGE_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvpre32.h"

namespace kvpre::test {

class TestPage {
  public:
    // height rows of rowBytes bytes each, all background.
    TestPage(int height, int rowBytes) : rowBytes_(rowBytes) {
        for (int y = 0; y < height; ++y) rows_.emplace_back(new std::uint8_t[rowBytes > 0 ? rowBytes : 1]());
        Sync();
    }
    TestPage(const TestPage &other) : rowBytes_(other.rowBytes_), regions_(other.regions_) {
        for (const auto &row : other.rows_) {
            rows_.emplace_back(new std::uint8_t[rowBytes_ > 0 ? rowBytes_ : 1]);
            std::copy(row.get(), row.get() + rowBytes_, rows_.back().get());
        }
        Sync();
    }
    TestPage &operator=(const TestPage &) = delete;

    int Height() const { return static_cast<int>(rows_.size()); }
    int RowBytes() const { return rowBytes_; }

    bool Get(int x, int y) const { return (rows_[y][x / 8] & (0x80 >> (x % 8))) != 0; }
    void Set(int x, int y, bool ink = true) {
        if (ink)
            rows_[y][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        else
            rows_[y][x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
    void Fill(int left, int top, int right, int bottom, bool ink = true) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) Set(x, y, ink);
    }
    std::uint8_t *Row(int y) { return rows_[y].get(); }
    const std::uint8_t *Row(int y) const { return rows_[y].get(); }

    // Every byte random, each pixel ink with the given probability.
    void Randomise(std::mt19937 &random, double ink) {
        std::bernoulli_distribution pixel(ink);
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < 8 * rowBytes_; ++x) Set(x, y, pixel(random));
    }

    void AddRegion(int left, int top, int right, int bottom) {
        regions_.push_back(Region{left, top, right, bottom});
        Sync();
    }
    void ClearRegions() {
        regions_.clear();
        Sync();
    }

    PageImage *Image() { return &image_; }
    const PageImage *Image() const { return &image_; }

    bool SameBytes(const TestPage &other) const {
        if (other.Height() != Height() || other.rowBytes_ != rowBytes_) return false;
        for (int y = 0; y < Height(); ++y)
            if (!std::equal(Row(y), Row(y) + rowBytes_, other.Row(y))) return false;
        return true;
    }

    // The page as text, one line per row, '#' for ink: for failure messages.
    std::string Picture() const {
        std::string text;
        for (int y = 0; y < Height(); ++y) {
            for (int x = 0; x < 8 * rowBytes_; ++x) text += Get(x, y) ? '#' : '.';
            text += '\n';
        }
        return text;
    }

  private:
    void Sync() {
        pointers_.clear();
        for (auto &row : rows_) pointers_.push_back(row.get());
        image_ = PageImage{0,
                           0,
                           pointers_.data(),
                           static_cast<std::int32_t>(regions_.size()),
                           regions_.empty() ? nullptr : regions_.data(),
                           0,
                           0};
    }

    int rowBytes_;
    std::vector<std::unique_ptr<std::uint8_t[]>> rows_;
    std::vector<std::uint8_t *> pointers_;
    std::vector<Region> regions_;
    PageImage image_{};
};

}  // namespace kvpre::test

#endif
