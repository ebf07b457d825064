/*
 * Prints messages and a redrawn progress line to stderr, possibly from several threads. A mutex
 * keeps output whole, and lineShown_ records whether a progress line must be erased before the
 * next message. Text from outside is escaped before printing.
 */
#include "report.h"

#include <unistd.h>

#include <cstdio>

namespace kvtool {

Reporter::Reporter(bool quiet, bool verbose)
    : verbose_(verbose), progress_(!quiet && ::isatty(STDERR_FILENO)) {}

// The caller must hold mutex_, which cannot be locked twice by one thread.
void Reporter::ClearLine() {
    if (!lineShown_) return;
    std::fputs("\r\033[K", stderr);
    lineShown_ = false;
}

void Reporter::Failure(const std::string &file, const std::string &reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLine();
    std::fprintf(stderr, "kvpre: %s: %s\n", DisplayName(file).c_str(), Escaped(reason).c_str());
}

void Reporter::Verbose(const std::string &message) {
    if (!verbose_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLine();
    std::fprintf(stderr, "kvpre: %s\n", Escaped(message).c_str());
}

// Indices count from 0 and are shown from 1. One page of a single file shows nothing.
void Reporter::Progress(std::size_t fileIndex, std::size_t fileCount, std::size_t page,
                        std::size_t pageCount) {
    if (!progress_ || (fileCount < 2 && pageCount < 2)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "\r\033[Kkvpre: file %zu/%zu, page %zu/%zu", fileIndex + 1, fileCount, page + 1,
                 pageCount);
    std::fflush(stderr);
    lineShown_ = true;
}

// Call after the last Progress, or its line stays on the terminal.
void Reporter::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLine();
}

std::string Escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
        if (u >= 0x20 && u != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            out += escape;
        }
    }
    return out;
}

std::string DisplayName(const std::string &path) {
    return path == "-" ? "(stdin)" : Escaped(path);
}

}  // namespace kvtool
