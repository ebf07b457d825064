// kvpre classify: a line (or a JSON object) per page on stdout.
#include <charconv>
#include <cstdio>
#include <new>
#include <string>

#include "commands.h"
#include "image_io.h"
#include "page_work.h"

namespace kvtool {

namespace {

// The shortest text that reads back as the same value.
template <typename T>
std::string Number(T value) {
    // to_chars ignores the locale, so the decimal point is a dot in every environment, as JSON
    // requires.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and pass the test for
        // control characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The policy's choice: its name, the class measured in the 300 dpi frame
// (null when it was not measured) and the action with its class or radius.
std::string PolicyJson(const std::string &policy, const KvprePolicyDecision &d) {
    std::string out = "{\"name\":";
    out += JsonString(policy);
    out += ",\"class_300dpi\":";
    out += d.measuredClass >= 0 ? std::to_string(d.measuredClass) : std::string("null");
    out += ",\"action\":";
    // Each case writes the action and its number but leaves the object open; the brace is added
    // after the switch. Class 1 applied twice ends as "class_twice","class":1}.
    switch (d.action) {
        case KvpreActionClass:
            out += "\"class\",\"class\":";
            out += std::to_string(d.applyClass);
            break;
        case KvpreActionClassTwice:
            out += "\"class_twice\",\"class\":";
            out += std::to_string(d.applyClass);
            break;
        case KvpreActionSpecks:
            out += "\"specks\",\"radius\":";
            out += std::to_string(d.speckRadius);
            break;
        default:
            out += "\"nothing\"";
    }
    return out + "}";
}

// Builds one complete object ending in a newline, so the output can be read a line at a time.
std::string JsonLine(const std::string &file, std::size_t index, const Page &page, const PageMeasure &m,
                     const std::string &policy, const KvprePolicyDecision &decision) {
    // Appended piece by piece: long chains of operator+ trip a false
    // -Wrestrict in g++ 12 at -O3.
    std::string line = "{\"file\":";
    line += JsonString(file);
    line += ",\"page\":";
    // Pages are counted from 0 in the code and from 1 in the output, here and in TextLine.
    line += std::to_string(index + 1);
    line += ",\"width\":";
    line += std::to_string(page.width);
    line += ",\"height\":";
    line += std::to_string(page.height);
    line += ",\"dpi\":";
    if (page.resolution.Known()) {
        line += "[";
        line += Number(page.resolution.x);
        line += ",";
        line += Number(page.resolution.y);
        line += "]";
    } else {
        // The key is written even when the resolution is unknown, so every line has the same
        // fields.
        line += "null";
    }
    line += ",\"class\":";
    line += std::to_string(m.strokeClass);
    line += ",\"name\":";
    line += JsonString(StrokeClassName(m.strokeClass));
    line += ",\"h\":";
    line += Number(m.h);
    line += ",\"v\":";
    line += Number(m.v);
    line += ",\"policy\":";
    line += PolicyJson(policy, decision);
    line += "}\n";
    return line;
}

std::string TextLine(const std::string &file, std::size_t index, const PageMeasure &m) {
    char stats[96];
    // Rounds to three decimals, where JSON keeps the full value: 0.12345 is shown as 0.123 here.
    std::snprintf(stats, sizeof stats, "h %.3f, v %.3f", static_cast<double>(m.h), static_cast<double>(m.v));
    return DisplayName(file) + " page " + std::to_string(index + 1) + ": class " +
           std::to_string(m.strokeClass) + " (" + StrokeClassName(m.strokeClass) + "), " + stats + "\n";
}

}  // namespace

// Works through the inputs one by one. A file that cannot be read or decoded is reported and the
// next one still runs, but the result is then 1. A file is decoded as a whole before its page
// loop, so one that fails there prints no lines.
int RunClassify(const Options &options, Reporter &reporter) {
    const ReadSettings settings{options.threshold, options.maxPixels};
    bool failed = false;
    for (std::size_t f = 0; f < options.inputs.size(); ++f) {
        const std::string &input = options.inputs[f];
        try {
            const DecodedFile decoded = DecodeImage(ReadWholeFile(input), settings);
            const std::size_t count = decoded.document.pages.size();
            for (std::size_t p = 0; p < count; ++p) {
                reporter.Progress(f, options.inputs.size(), p, count);
                const Page &page = decoded.document.pages[p];
                const std::vector<Region> regions = RegionsForPage(page, options.regions);
                const PageMeasure measure = MeasurePage(page, regions);
                // The policy is decided only for JSON, since the text line does not show it.
                const std::string line =
                    options.json ? JsonLine(input, p, page, measure, options.policy,
                                            DecidePolicy(page, regions, options.policy, measure.strokeClass))
                                 : TextLine(input, p, measure);
                reporter.EndProgress();
                std::fputs(line.c_str(), stdout);
            }
            // Puts out the lines of a finished file before the next one is started.
            std::fflush(stdout);
        } catch (const ImageError &error) {
            reporter.Failure(input, error.what());
            failed = true;
        } catch (const std::bad_alloc &) {
            reporter.Failure(input, "out of memory");
            failed = true;
        }
    }
    // An exception can leave the page loop between Progress and EndProgress, so progress is ended
    // once more here.
    reporter.EndProgress();
    // The results of fputs are not looked at in the loop. The stream keeps its error flag, so a
    // write that failed earlier is still found here and turns the result into 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reporter.Failure("stdout", "cannot write the results");
        failed = true;
    }
    return failed ? 1 : 0;
}

}  // namespace kvtool
