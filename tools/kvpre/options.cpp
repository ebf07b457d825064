/*
 * Turns the argument list into an Options value, or throws UsageError. ParseOptions walks the
 * arguments once: the first word picks the command, the rest are sorted into input files and
 * options. Each option is looked up in kOptions, which settles whether it takes a value and
 * whether the command accepts it; Apply then converts the value and stores it. Checks that involve
 * several options wait until the walk is over, so files and options may come in any order.
 */
#include "options.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <set>

namespace kvtool {

namespace {

// Written by hand, so a change to an option's range, default or command has to be repeated here.
// The pixel default agrees with its gloss: 8589934592 pixels at one bit each are 1073741824 bytes,
// 1 GiB.
const char kHelp[] =
    "Usage: kvpre classify [options] FILE...\n"
    "       kvpre correct [options] IN -o OUT\n"
    "       kvpre correct [options] FILE... --out-dir DIR\n"
    "       kvpre --help | --version\n"
    "\n"
    "Measures the stroke thickness of bilevel page images (class 0 very thin,\n"
    "1 thin, 2 normal, 3 thick, 4 very thick) and corrects it: thin strokes are\n"
    "thickened, thick ones thinned and despeckled. Reads TIFF (1-bit: none,\n"
    "PackBits, CCITT G3, G4; multi-page; any orientation, written upright),\n"
    "PBM (P1, P4) and PNG (1-bit gray), and two-colour palette images,\n"
    "recognised by content; writes the format named by the extension\n"
    "of the output (.tif .tiff .pbm .png). FILE '-' is stdin, OUT '-' stdout.\n"
    "\n"
    "Options:\n"
    "  --region L,T,R,B   work on columns L..R-1, rows T..B-1 only (repeatable;\n"
    "                     default: the whole page)\n"
    "  --threshold N      binarise 8-bit gray or palette input: values below N\n"
    "                     are ink\n"
    "  --max-pixels N     refuse pages of more than N pixels (default 8589934592,\n"
    "                     1 GiB of bitmap)\n"
    "  -q, --quiet        no progress display\n"
    "  -v, --verbose      a line per page on stderr (with --diff: the pixels\n"
    "                     removed and added)\n"
    "  -h, --help         this text\n"
    "      --version      version of kvpre and its libraries\n"
    "classify:\n"
    "  --json             one JSON object per page instead of a text line\n"
    "correct:\n"
    "  -o OUT             output file (one input)\n"
    "  --out-dir DIR      output folder, same file names (made when missing)\n"
    "  --class N          use class N (0-4) instead of measuring each page\n"
    "  --diff FILE.png    picture of the changes: kept ink black, removed red,\n"
    "                     added blue (one input); FILE.tif writes an RGB TIFF\n"
    "  --format F         output format tiff, pbm or png, whatever the name\n"
    "  --compression C    TIFF output: g4 (default), g3, packbits, none\n"
    "  --force            replace existing output files\n"
    "  --jobs N           correct on N threads (files, or the pages of one file);\n"
    "                     the output is the same for any N\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be processed, 2 usage error.\n";

// Both bounds are inclusive. The whole text must be the number: "12x" parses as 12 but leaves ptr
// at the x, so it is refused, as are an empty text, a leading space or plus sign, and a value too
// large for int.
int ParseInt(const std::string &option, const std::string &text, int low, int high) {
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < low || value > high) {
        throw UsageError(option + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

// Reads four numbers separated by single commas. "10,20,110,220" gives columns 10..109 and rows
// 20..219, since right and bottom are exclusive. The page size is not known yet, so whether the
// region fits is left to RegionsForPage.
Region ParseRegion(const std::string &text) {
    std::int32_t v[4] = {};
    const char *p = text.data();
    const char *end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        const auto [ptr, ec] = std::from_chars(p, end, v[i]);
        // The first three numbers must be followed by a comma and the fourth by the end of the
        // text, so "1,2,3" and "1,2,3,4,5" both fail. The test for end comes before the look at
        // *ptr.
        const bool lastOk = i == 3 ? ptr == end : (ptr != end && *ptr == ',');
        if (ec != std::errc() || !lastOk || v[i] < 0) {
            throw UsageError("--region wants L,T,R,B: four pixel coordinates, not '" + text + "'");
        }
        // Steps over the comma just checked.
        p = ptr + 1;
    }
    // Exclusive edges make equal coordinates an empty region: "10,20,10,220" has no columns and is
    // refused here.
    if (v[2] <= v[0] || v[3] <= v[1]) {
        throw UsageError("--region " + text + " is empty: right must be above left and bottom above top");
    }
    return Region{v[0], v[1], v[2], v[3]};
}

TiffCompression ParseCompression(const std::string &text) {
    if (text == "g4") return TiffCompression::G4;
    if (text == "g3") return TiffCompression::G3;
    if (text == "packbits") return TiffCompression::PackBits;
    if (text == "none") return TiffCompression::None;
    throw UsageError("--compression wants g4, g3, packbits or none, not '" + text + "'");
}

// The options that take a value, and the subcommands each belongs to.
struct OptionInfo {
    // The spelling after ParseOptions has replaced -q and -v by their long names.
    const char *name;
    bool takesValue;
    // The next two tell which command accepts the option; both are true for a shared one.
    bool classify;
    bool correct;
};

// A new option needs a row here and a branch in Apply. Without the row it is reported as unknown;
// without the branch it is accepted and has no effect.
const OptionInfo kOptions[] = {
    {"--region", true, true, true},   {"--threshold", true, true, true},    {"--quiet", false, true, true},
    {"--verbose", false, true, true}, {"--json", false, true, false},       {"-o", true, false, true},
    {"--out-dir", true, false, true}, {"--class", true, false, true},       {"--diff", true, false, true},
    {"--format", true, false, true},  {"--compression", true, false, true}, {"--force", false, false, true},
    {"--jobs", true, false, true},    {"--max-pixels", true, true, true},   {"--policy", true, true, true},
};

// Exact match only: an abbreviation such as --thresh finds nothing, and the null result becomes
// the unknown option error in ParseOptions.
const OptionInfo *FindOption(const std::string &name) {
    for (const OptionInfo &info : kOptions) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// Expects a name that passed FindOption and the command check; value is empty for a flag. A
// repeated option overwrites the earlier value, except that --region adds to the list and a second
// -o is an error.
void Apply(Options &options, const std::string &name, const std::string &value) {
    if (name == "--region") {
        options.regions.push_back(ParseRegion(value));
    } else if (name == "--threshold") {
        // Starts at 1 because values below the threshold are ink: 0 would leave no ink at all. It
        // also keeps a given threshold distinct from the default of -1.
        options.threshold = ParseInt(name, value, 1, 255);
    } else if (name == "--quiet") {
        options.quiet = true;
    } else if (name == "--verbose") {
        options.verbose = true;
    } else if (name == "--json") {
        options.json = true;
    } else if (name == "-o") {
        // Works as a test for a repeat because an empty -o value is refused just below, so a
        // stored path is never empty.
        if (!options.outPath.empty()) throw UsageError("-o given twice");
        if (value.empty()) throw UsageError("-o wants a file name");
        options.outPath = value;
    } else if (name == "--out-dir") {
        // An empty value can still arrive here, from "--out-dir=" or an empty argument. Stored, it
        // would look to CheckCorrect as if the option had not been given.
        if (value.empty()) throw UsageError("--out-dir wants a folder");
        options.outDir = value;
    } else if (name == "--class") {
        options.strokeClass = ParseInt(name, value, 0, 4);
    } else if (name == "--diff") {
        if (value.empty()) throw UsageError("--diff wants a file name");
        options.diffPath = value;
    } else if (name == "--format") {
        options.format = FormatFromName(value);
        // An empty optional means that the name was not recognised. It must not stay in
        // options.format, where it stands for going by the file extension.
        if (!options.format) throw UsageError("--format wants tiff, pbm or png, not '" + value + "'");
    } else if (name == "--compression") {
        options.compression = ParseCompression(value);
    } else if (name == "--force") {
        options.force = true;
    } else if (name == "--jobs") {
        options.jobs = ParseInt(name, value, 1, 256);
    } else if (name == "--max-pixels") {
        // Parsed apart from ParseInt because the limit needs 64 bits: the default of 8589934592 is
        // already beyond a 32-bit int. For an unsigned type from_chars takes no minus sign, so
        // "-1" is refused and does not wrap to a huge limit.
        std::uint64_t pixels = 0;
        const char *end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, pixels);
        if (ec != std::errc() || ptr != end || pixels == 0)
            throw UsageError("--max-pixels wants a positive whole number of pixels, not '" + value + "'");
        options.maxPixels = pixels;
    } else if (name == "--policy") {
        if (value != "auto" && value != "library")
            throw UsageError("--policy wants auto or library, not '" + value + "'");
        options.policy = value;
    }
}

// Rules that tie several options of correct together. They run after the walk, when the number of
// inputs is final, and the first broken rule is the one reported.
void CheckCorrect(const Options &options) {
    if (options.outPath.empty() && options.outDir.empty())
        throw UsageError("correct needs -o OUT or --out-dir DIR");
    // From here on exactly one of outPath and outDir is set, which the checks below rely on.
    if (!options.outPath.empty() && !options.outDir.empty())
        throw UsageError("give either -o or --out-dir, not both");
    if (!options.outPath.empty() && options.inputs.size() > 1) {
        throw UsageError("-o takes one input; for " + std::to_string(options.inputs.size()) +
                         " files use --out-dir DIR");
    }
    if (!options.outDir.empty()) {
        for (const std::string &input : options.inputs) {
            if (input == "-") throw UsageError("stdin has no file name to keep in --out-dir: use -o OUT");
        }
    }
    // An output name with no known extension is fine when --format decides. "-" has no extension
    // to look at and passes here even without --format.
    if (!options.outPath.empty() && options.outPath != "-" && !options.format &&
        !FormatFromExtension(options.outPath)) {
        throw UsageError("cannot tell the format of '" + options.outPath +
                         "' from its name: use .tif, .pbm or .png, or --format");
    }
    if (!options.diffPath.empty()) {
        if (options.inputs.size() > 1) throw UsageError("--diff takes one input");
        // The picture's type comes from its own name; --format does not influence it. "-" is let
        // through, having no name to judge.
        if (options.diffPath != "-" && FormatFromExtension(options.diffPath) != Format::Png &&
            FormatFromExtension(options.diffPath) != Format::Tiff) {
            throw UsageError("--diff writes PNG or TIFF: name the picture .png or .tif, not '" +
                             options.diffPath + "'");
        }
        // Compares names as text, without asking the file system: "./a.png" and "a.png" become
        // equal, while two names joined by a link stay different.
        const auto normal = [](const std::string &path) {
            return std::filesystem::path(path).lexically_normal().string();
        };
        // With --out-dir outPath is empty and cannot equal the diff path, so this only takes
        // effect with -o. Two "-" also meet here and get the message about stdout.
        if (normal(options.diffPath) == normal(options.outPath)) {
            throw UsageError(options.diffPath == "-"
                                 ? "the corrected page and the --diff picture cannot both go to stdout"
                                 : "the corrected page and the --diff picture cannot be the same file");
        }
    }
}

}  // namespace

const char *HelpText() {
    return kHelp;
}

Options ParseOptions(const std::vector<std::string> &args) {
    Options options;
    std::size_t i = 0;
    if (args.empty()) throw UsageError("no command given (classify or correct)");
    const std::string &first = args[0];
    // Help and version return at once, so anything after them is neither read nor checked.
    if (first == "--help" || first == "-h" || first == "help") {
        options.command = Command::Help;
        return options;
    }
    if (first == "--version") {
        options.command = Command::Version;
        return options;
    }
    if (first == "classify") {
        options.command = Command::Classify;
    } else if (first == "correct") {
        options.command = Command::Correct;
    } else {
        throw UsageError("unknown command '" + first + "' (classify or correct)");
    }
    ++i;
    // Set by "--"; every later argument is then a file, even one that starts with a dash.
    bool onlyFiles = false;
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is stdin, not an option. An empty argument is kept as a file so that the
        // check after the loop can name the problem, and testing for it first keeps arg[0] valid.
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // Help wins over everything after it and over the missing input check, but an error in an
        // earlier argument has already been thrown.
        if (arg == "-h" || arg == "--help") {
            options.command = Command::Help;
            return options;
        }
        std::string name = arg;
        // Unset and empty differ: "--quiet=" carries an empty value and is refused as a flag with
        // a value, while plain "--quiet" carries none.
        std::optional<std::string> value;
        if (arg == "-q") name = "--quiet";
        if (arg == "-v") name = "--verbose";
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first equals sign, so a value may contain more of them:
            // "--diff=a=b.png" gives "a=b.png".
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2 && arg.rfind("-o", 0) == 0) {
            // The attached form: "-oout.tif" means "-o out.tif". Other short options are not
            // split, so "-qv" is looked up whole and found unknown.
            name = "-o";
            value = arg.substr(2);
        }
        const OptionInfo *info = FindOption(name);
        if (info == nullptr) throw UsageError("unknown option '" + arg + "'");
        // Only Classify and Correct get this far; help and version have returned.
        const bool allowed = options.command == Command::Classify ? info->classify : info->correct;
        if (!allowed) throw UsageError(name + " is not an option of " + first);
        if (info->takesValue && !value) {
            if (i + 1 >= args.size()) throw UsageError(name + " wants a value");
            // Takes the next argument whatever it looks like, so "-o -" works, and moves i so that
            // the loop does not read it again as a file.
            value = args[++i];
        } else if (!info->takesValue && value) {
            throw UsageError(name + " takes no value");
        }
        Apply(options, name, value.value_or(""));
    }
    if (options.inputs.empty()) throw UsageError(first + " needs at least one input file");
    std::set<std::string> seen;
    for (const std::string &input : options.inputs) {
        if (input.empty()) throw UsageError("an input file name is empty");
        // Only stdin is tracked, since a stream cannot be read a second time; an ordinary file may
        // be named twice.
        if (input == "-" && !seen.insert(input).second) throw UsageError("stdin ('-') can be read only once");
    }
    if (options.quiet && options.verbose) throw UsageError("--quiet and --verbose contradict each other");
    if (options.command == Command::Correct) CheckCorrect(options);
    return options;
}

}  // namespace kvtool
