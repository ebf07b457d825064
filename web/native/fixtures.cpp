// kvpre32_web_fixtures OUT_DIR [--seed N] [--pages N] [--pbm NAME FILE]...
//
// Writes pages and the native build's answers for them into OUT_DIR, for
// the web package's tests: random pages with random regions (overlapping,
// narrow, empty, none), pages of strokes of every thickness so that every
// class is answered, and the PBM (P4) pages named on the command line as
// one region each. cases.json lists every page with its class, its run
// averages and the files holding its bytes before and after PreProcess for
// each class 0..4. Exits 1 when the stroke pages miss a class.
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interface/measure.h"
#include "kvpre32.h"

namespace {

struct Page {
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> data;
    // Absent: the whole page, as the JavaScript side assumes without regions.
    std::optional<std::vector<Region>> regions;

    std::vector<Region> Effective() const {
        return regions ? *regions : std::vector<Region>{Region{0, 0, width, height}};
    }
};

// The record over a copy of the page's bytes.
struct Record {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t *> rows;
    std::vector<Region> regions;
    PageImage image{};

    explicit Record(const Page &page) : bytes(page.data), regions(page.Effective()) {
        for (std::int32_t y = 0; y < page.height; ++y)
            rows.push_back(bytes.data() + std::size_t(y) * page.stride);
        image.rows = rows.empty() ? nullptr : rows.data();
        image.regionCount = static_cast<std::int32_t>(regions.size());
        image.regions = regions.empty() ? nullptr : regions.data();
    }
};

void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "kvpre32_web_fixtures: cannot write " << path << "\n";
        std::exit(2);
    }
}

std::string Number(float value) {
    if (std::isnan(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Writes the page's files and answers its entry in cases.json, and its class.
std::int32_t WriteCase(const std::string &dir, const Page &page, std::ostream &json) {
    Record measured(page);
    const std::int32_t strokeClass = ImageType(&measured.image);
    float horizontal = NAN;
    float vertical = NAN;
    if (measured.image.regionCount > 0) {
        const kvpre::PageMeasure measure = kvpre::MeasurePage(measured.image);
        horizontal = measure.horizontal;
        vertical = measure.vertical;
    }
    WriteFile(dir + "/" + page.name + ".in.bin", page.data);
    json << "{\"name\":\"" << page.name << "\",\"width\":" << page.width << ",\"height\":" << page.height
         << ",\"stride\":" << page.stride << ",\"regions\":";
    if (page.regions) {
        json << "[";
        for (std::size_t i = 0; i < page.regions->size(); ++i) {
            const Region &r = (*page.regions)[i];
            json << (i ? "," : "") << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom
                 << "]";
        }
        json << "]";
    } else {
        json << "null";
    }
    json << ",\"strokeClass\":" << strokeClass << ",\"horizontal\":" << Number(horizontal)
         << ",\"vertical\":" << Number(vertical) << ",\"corrected\":[";
    for (std::int32_t type = 0; type <= 4; ++type) {
        Record corrected(page);
        if (PreProcess(&corrected.image, type) != 1) {
            std::cerr << "kvpre32_web_fixtures: PreProcess failed on " << page.name << "\n";
            std::exit(2);
        }
        const std::string file = page.name + ".c" + std::to_string(type) + ".bin";
        WriteFile(dir + "/" + file, corrected.bytes);
        json << (type ? "," : "") << "\"" << file << "\"";
    }
    json << "]}";
    return strokeClass;
}

Page RandomPage(std::mt19937 &random, int index) {
    Page page;
    page.name = "random-" + std::to_string(index);
    page.width = 1 + static_cast<std::int32_t>(random() % 400);
    page.height = 1 + static_cast<std::int32_t>(random() % 120);
    // Rows longer than the pixels need in some pages; their spare bytes are
    // random like the rest.
    page.stride = (page.width + 7) / 8 + static_cast<std::int32_t>(random() % 3);
    static constexpr std::array<double, 6> kInks = {0.02, 0.1, 0.3, 0.5, 0.7, 0.95};
    std::bernoulli_distribution ink(kInks[random() % kInks.size()]);
    page.data.resize(std::size_t(page.stride) * page.height);
    for (std::uint8_t &byte : page.data) {
        unsigned value = 0;
        for (int bit = 0; bit < 8; ++bit) value = (value << 1) | (ink(random) ? 1u : 0u);
        byte = static_cast<std::uint8_t>(value);
    }
    const unsigned shape = random() % 5;
    if (shape == 0) return page;  // no regions given: the whole page
    std::vector<Region> regions;
    if (shape == 1) {
        page.regions = regions;  // an empty list: class 0, nothing corrected
        return page;
    }
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
        const std::int32_t left = static_cast<std::int32_t>(random() % std::uint32_t(page.width + 1));
        const std::int32_t top = static_cast<std::int32_t>(random() % std::uint32_t(page.height + 1));
        const std::int32_t right =
            left + static_cast<std::int32_t>(random() % std::uint32_t(page.width - left + 1));
        const std::int32_t bottom =
            top + static_cast<std::int32_t>(random() % std::uint32_t(page.height - top + 1));
        regions.push_back(Region{left, top, right, bottom});
    }
    page.regions = regions;
    return page;
}

// Horizontal and vertical bars on white, each thin or thick pixels across.
Page StrokePage(std::mt19937 &random, int thin, int thick) {
    Page page;
    page.name = "strokes-" + std::to_string(thin) + "-" + std::to_string(thick);
    page.width = 320;
    page.height = 200;
    page.stride = page.width / 8;
    page.data.assign(std::size_t(page.stride) * page.height, 0);
    auto set = [&page](int x, int y) {
        if (x < 0 || y < 0 || x >= page.width || y >= page.height) return;
        page.data[std::size_t(y) * page.stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    };
    for (int bar = 0; bar < 60; ++bar) {
        const int x = static_cast<int>(random() % 300);
        const int y = static_cast<int>(random() % 190);
        const int length = 10 + static_cast<int>(random() % 30);
        const bool across = random() % 2 == 0;
        const int thickness = random() % 2 == 0 ? thin : thick;
        for (int along = 0; along < length; ++along) {
            for (int t = 0; t < thickness; ++t) across ? set(x + along, y + t) : set(x + t, y + along);
        }
    }
    return page;
}

std::optional<Page> ReadPbm(const std::string &name, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::int32_t width = 0;
    std::int32_t height = 0;
    in >> magic;
    // Comments are not written by the tools that make these pages.
    in >> width >> height;
    if (!in || magic != "P4" || width <= 0 || height <= 0) return std::nullopt;
    in.get();  // the single white space before the raster
    Page page;
    page.name = name;
    page.width = width;
    page.height = height;
    page.stride = (width + 7) / 8;
    page.data.resize(std::size_t(page.stride) * height);
    in.read(reinterpret_cast<char *>(page.data.data()), static_cast<std::streamsize>(page.data.size()));
    if (!in) return std::nullopt;
    return page;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: kvpre32_web_fixtures OUT_DIR [--seed N] [--pages N] [--pbm NAME FILE]...\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::uint32_t seed = 1;
    int pages = 60;
    std::vector<Page> named;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--pages" && i + 1 < argc) {
            pages = std::atoi(argv[++i]);
        } else if (option == "--pbm" && i + 2 < argc) {
            const std::string name = argv[++i];
            const std::string path = argv[++i];
            std::optional<Page> page = ReadPbm(name, path);
            if (!page) {
                std::cerr << "kvpre32_web_fixtures: " << path << " is not a P4 PBM file\n";
                return 2;
            }
            named.push_back(*page);
        } else {
            std::cerr << "kvpre32_web_fixtures: unknown argument " << option << "\n";
            return 2;
        }
    }

    std::mt19937 random(seed);
    std::ostringstream json;
    json << "{\"seed\":" << seed << ",\"cases\":[\n";
    bool first = true;
    auto next = [&]() -> std::ostream & {
        if (!first) json << ",\n";
        first = false;
        return json;
    };
    for (int i = 0; i < pages; ++i) WriteCase(dir, RandomPage(random, i), next());
    std::set<std::int32_t> classes;
    static constexpr std::array<std::array<int, 2>, 10> kStrokes = {
        {{1, 1}, {2, 4}, {2, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 5}, {5, 5}, {6, 6}, {8, 12}}};
    for (const auto &[thin, thick] : kStrokes)
        classes.insert(WriteCase(dir, StrokePage(random, thin, thick), next()));
    for (const Page &page : named) WriteCase(dir, page, next());
    json << "\n]}\n";
    const std::string text = json.str();
    WriteFile(dir + "/cases.json", std::vector<std::uint8_t>(text.begin(), text.end()));

    if (classes.size() != 5) {
        std::cerr << "kvpre32_web_fixtures: the stroke pages answer only " << classes.size() << " classes\n";
        return 1;
    }
    return 0;
}
