// kvpre correct: every input is read, corrected page by page and encoded
// in memory (ProcessFile, which touches no file but its input), and only
// then written (Publish), in the order of the command line. Pages and files
// are independent tasks that --jobs spreads over threads; only the writing
// and the messages are ordered, so the outcome is the same for any --jobs.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <set>
#include <string>
#include <system_error>

#include "commands.h"
#include "diff_picture.h"
#include "image_io.h"
#include "output_file.h"
#include "page_work.h"
#include "parallel.h"
#include "png_io.h"
#include "tiff_io.h"

namespace kvtool {

namespace {

struct FileJob {
    std::string input;
    std::string output;
    std::string diff;  // empty: no picture
};

struct FileResult {
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> diff;
    std::vector<std::string> pageLines;  // for --verbose
};

std::string NameOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/NAME of the input; with --format, the extension names that format.
std::string OutputInFolder(const Options &options, const std::string &input) {
    std::string name = NameOf(input);
    if (options.format && FormatFromExtension(name) != options.format) {
        const std::size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0 && FormatFromExtension(name)) name.erase(dot);
        name += FormatExtension(*options.format);
    }
    std::string folder = options.outDir;
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

std::string Resolution(const Page &page) {
    if (!page.resolution.Known()) return "no resolution";
    char text[64];
    if (page.resolution.x == page.resolution.y) {
        std::snprintf(text, sizeof text, "%g dpi", page.resolution.x);
    } else {
        std::snprintf(text, sizeof text, "%g x %g dpi", page.resolution.x, page.resolution.y);
    }
    return text;
}

std::string PageLine(const FileJob &job, std::size_t index, std::size_t count, const Page &page,
                     std::int32_t strokeClass, const PageMeasure *measure) {
    std::string line = DisplayName(job.input) + " page " + std::to_string(index + 1) + "/" +
                       std::to_string(count) + ": " + std::to_string(page.width) + " x " +
                       std::to_string(page.height) + ", " + Resolution(page) + ", class " +
                       std::to_string(strokeClass) + " (" + StrokeClassName(strokeClass) + ")";
    if (measure != nullptr) {
        char stats[64];
        std::snprintf(stats, sizeof stats, ", h %.3f, v %.3f", static_cast<double>(measure->h),
                      static_cast<double>(measure->v));
        line += stats;
    } else {
        line += " as given";
    }
    return line;
}

// Reads, corrects and encodes one file; its pages on pageThreads threads.
FileResult ProcessFile(const FileJob &job, std::size_t fileIndex, const Options &options, int pageThreads,
                       Reporter &reporter) {
    FileResult result;
    try {
        DecodedFile decoded =
            DecodeImage(ReadWholeFile(job.input), ReadSettings{options.threshold, options.maxPixels});
        Document &document = decoded.document;
        Document before;
        if (!job.diff.empty()) before = document;
        const std::size_t count = document.pages.size();
        result.pageLines.resize(count);
        std::atomic<std::size_t> done{0};
        ParallelFor(count, pageThreads, [&](std::size_t p) {
            reporter.Progress(fileIndex, options.inputs.size(), done++, count);
            Page &page = document.pages[p];
            const std::vector<Region> regions = RegionsForPage(page, options.regions);
            // The page's own class, where the policy decides by it or the
            // --verbose line shows it; otherwise it is not measured.
            const bool verbose = reporter.IsVerbose();
            PageMeasure measure;
            measure.strokeClass = -1;
            if (!options.strokeClass && (verbose || PolicyUsesClass(page, options.policy)))
                measure = MeasurePage(page, regions);
            const std::int32_t strokeClass = options.strokeClass.value_or(measure.strokeClass);
            // A forced class is applied as it is; otherwise the policy
            // chooses from the class and the page's resolution.
            std::string policyText;
            if (options.strokeClass) {
                CorrectPage(page, regions, strokeClass);
            } else {
                const KvprePolicyDecision decision =
                    DecidePolicy(page, regions, options.policy, measure.strokeClass);
                ApplyPolicy(page, regions, decision);
                if (verbose) policyText = ", " + options.policy + ": " + PolicyActionText(decision);
            }
            if (verbose) {
                result.pageLines[p] =
                    PageLine(job, p, count, page, strokeClass, options.strokeClass ? nullptr : &measure) +
                    policyText;
            }
        });
        Format format = decoded.format;
        if (options.format) {
            format = *options.format;
        } else if (const auto named = FormatFromExtension(job.output); named && job.output != "-") {
            format = *named;
        }
        result.image = EncodeImage(document, format, options.compression);
        if (!job.diff.empty()) {
            std::vector<PageChanges> changes;
            const IndexedPicture picture = MakeDiffPicture(before, document, &changes);
            result.diff = FormatFromExtension(job.diff) == Format::Tiff && job.diff != "-"
                              ? WriteRgbTiff(picture)
                              : WriteIndexedPng(picture);
            for (std::size_t p = 0; p < count; ++p) {
                result.pageLines[p] += ", " + std::to_string(changes[p].removed) + " pixels removed, " +
                                       std::to_string(changes[p].added) + " added";
            }
        }
        result.ok = true;
    } catch (const ImageError &error) {
        result.error = error.what();
    } catch (const std::bad_alloc &) {
        result.error = "out of memory";
    }
    return result;
}

bool Publish(const FileJob &job, const FileResult &result, const Options &options, Reporter &reporter) {
    if (!result.ok) {
        reporter.Failure(job.input, result.error);
        return false;
    }
    for (const std::string &line : result.pageLines) reporter.Verbose(line);
    try {
        WriteOutputFile(job.output, result.image, options.force);
        reporter.Verbose("wrote " + (job.output == "-" ? std::string("stdout") : job.output));
        if (!job.diff.empty()) {
            WriteOutputFile(job.diff, result.diff, options.force);
            reporter.Verbose("wrote " + (job.diff == "-" ? std::string("stdout") : job.diff));
        }
    } catch (const OutputError &error) {
        reporter.Failure(job.input, error.what());
        return false;
    }
    return true;
}

// The checks that need no decoding: an output that would replace an input,
// or one that exists without --force. Answers the reason, or "".
std::string Refusal(const FileJob &job, const Options &options) {
    for (const std::string *target : {&job.output, &job.diff}) {
        if (target->empty() || *target == "-") continue;
        for (const std::string &input : options.inputs) {
            if (input != "-" && SameFile(*target, input))
                return "refusing to write over the input file " + input;
        }
        if (!options.force && FileExists(*target)) return *target + " exists (--force replaces it)";
    }
    return "";
}

std::string Normal(const std::string &path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

int RunCorrect(const Options &options, Reporter &reporter) {
    std::vector<FileJob> jobs;
    for (const std::string &input : options.inputs) {
        FileJob job;
        job.input = input;
        job.output = options.outDir.empty() ? options.outPath : OutputInFolder(options, input);
        job.diff = options.diffPath;
        jobs.push_back(job);
    }
    std::set<std::string> targets;
    for (const FileJob &job : jobs) {
        if (!targets.insert(Normal(job.output)).second) {
            throw UsageError("two inputs would be written to the same file " + job.output);
        }
    }
    if (!options.outDir.empty()) {
        // Made with its parents when missing, as mkdir -p would.
        std::error_code error;
        std::filesystem::create_directories(options.outDir, error);
        struct stat info {};
        if (error || ::stat(options.outDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            reporter.Failure(options.outDir, error ? "cannot make the folder: " + error.message()
                                                   : std::string("is not a folder"));
            return 1;
        }
    }

    // One file: its pages share the threads. Several: each file is one
    // task, up to --jobs of them at a time, and the results are written in
    // the order of the command line as soon as each one's turn comes.
    const bool onePerFile = jobs.size() > 1 && options.jobs > 1;
    const int pageThreads = onePerFile ? 1 : options.jobs;
    std::vector<std::future<FileResult>> pending(jobs.size());
    std::vector<std::string> refusals(jobs.size());
    std::size_t started = 0;
    const auto start = [&](std::size_t f) {
        refusals[f] = Refusal(jobs[f], options);
        if (!refusals[f].empty()) return;
        if (onePerFile) {
            // Without a thread to spare, the file is done when its turn comes.
            try {
                pending[f] = std::async(std::launch::async, ProcessFile, std::cref(jobs[f]), f,
                                        std::cref(options), 1, std::ref(reporter));
            } catch (const std::system_error &) {
                pending[f] = std::async(std::launch::deferred, ProcessFile, std::cref(jobs[f]), f,
                                        std::cref(options), 1, std::ref(reporter));
            }
        }
    };
    bool failed = false;
    for (std::size_t f = 0; f < jobs.size(); ++f) {
        const std::size_t window = onePerFile ? static_cast<std::size_t>(options.jobs) : 1;
        for (; started < jobs.size() && started < f + window; ++started) start(started);
        if (!refusals[f].empty()) {
            reporter.Failure(jobs[f].input, refusals[f]);
            failed = true;
            continue;
        }
        const FileResult result =
            onePerFile ? pending[f].get() : ProcessFile(jobs[f], f, options, pageThreads, reporter);
        if (!Publish(jobs[f], result, options, reporter)) failed = true;
    }
    reporter.EndProgress();
    return failed ? 1 : 0;
}

}  // namespace kvtool
