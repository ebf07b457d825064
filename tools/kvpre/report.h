// What kvpre tells the person at the terminal, all on stderr: one line per
// failed file, a line per page with --verbose, and a progress line that is
// redrawn in place, only when stderr is a terminal and not --quiet.
#ifndef KVPRE_TOOL_REPORT_H
#define KVPRE_TOOL_REPORT_H

#include <mutex>
#include <string>

namespace kvtool {

class Reporter {
  public:
    Reporter(bool quiet, bool verbose);

    // "kvpre: FILE: reason"
    void Failure(const std::string &file, const std::string &reason);
    // "kvpre: message", with --verbose only.
    void Verbose(const std::string &message);
    bool IsVerbose() const { return verbose_; }
    // Shown for batches and multi-page files.
    void Progress(std::size_t fileIndex, std::size_t fileCount, std::size_t page, std::size_t pageCount);
    void EndProgress();

  private:
    void ClearLine();

    std::mutex mutex_;
    bool verbose_;
    bool progress_;
    bool lineShown_ = false;
};

// Control characters as C escapes (\n, \t, \x1b...), so that a file
// name cannot split a message or drive the terminal.
std::string Escaped(const std::string &text);

// The file name as messages show it: "-" reads better as "(stdin)", and
// control characters escaped.
std::string DisplayName(const std::string &path);

}  // namespace kvtool

#endif
