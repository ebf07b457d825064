// Writing a finished file so that nobody ever sees half of it: the bytes go
// to a temporary file in the target's folder, are flushed to disk, and the
// temporary file is then renamed onto the target name. Without force, the
// last step fails if the target appeared meanwhile (a hard link is made
// instead of a rename, which refuses to replace).
#ifndef KVPRE_TOOL_OUTPUT_FILE_H
#define KVPRE_TOOL_OUTPUT_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtool {

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to path ("-" is stdout). Throws OutputError naming the
// reason; then no file of that name has been created or changed.
void WriteOutputFile(const std::string &path, const std::vector<std::uint8_t> &bytes, bool force);

// True when both names exist and are the same file (also through links).
bool SameFile(const std::string &a, const std::string &b);

bool FileExists(const std::string &path);

// Installs handlers that remove a temporary file still being written when
// the process is interrupted or terminated, then end it as the signal would.
void RemoveTemporaryFilesOnSignals();

}  // namespace kvtool

#endif
