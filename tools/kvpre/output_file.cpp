/*
 * Writes output so that the target name only ever gets a complete file. WriteOutputFile creates a
 * hidden temporary file beside the target, fills and flushes it, and hands it to Publish, which
 * gives it the final name. Meanwhile the temporary's name sits in a static buffer, where the
 * signal handler finds it if the process is being ended. That buffer holds one name, so calls to
 * WriteOutputFile must not overlap. RemoveTemporaryFilesOnSignals has to run beforehand for the
 * handler to be in place.
 */
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "write_hook.h"

namespace kvtool {

namespace {

// The temporary file being written, for the signal handler. Only one is
// open at a time: outputs are written one after another.
char pendingTemporary[4096];
// Used both for installing the handler and for holding signals back while a temporary is created,
// so the two cannot drift apart.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Nonzero only while the buffer holds a complete name; the handler tests it before touching the
// buffer.
volatile std::sig_atomic_t pendingActive = 0;

// Limited to calls that are allowed inside a signal handler. The raised signal stays blocked until
// the handler returns; then the default action ends the process, and the parent sees death by that
// signal.
extern "C" void OnFatalSignal(int signal) {
    if (pendingActive) ::unlink(pendingTemporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void SetPending(const std::string &path) {
    // Lowered before the bytes change, so the handler cannot act on a half-copied name.
    pendingActive = 0;
    // Strictly less, to leave room for the final zero: 4095 characters fit. A longer path is not
    // recorded, and the handler then leaves that file alone.
    if (path.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        pendingActive = 1;
    }
}

void ClearPending() {
    pendingActive = 0;
}

// Takes the error as a number because cleanup calls may change errno before the message is built.
std::string Reason(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is changed and put back at once, a single
    // time per process. A umask of 022 gives 0666 & ~022 = 0644.
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Writes all bytes; false with errno set on failure.
bool WriteAll(int fd, const std::uint8_t *data, std::size_t size, WriteHook hook) {
    // Any hook but None writes only half, 500 of 1000 bytes, and then either stalls until a signal
    // ends the process or reports a full disk. This exercises the cleanup paths.
    const bool injectFailure = hook != WriteHook::None;
    std::size_t limit = size;
    if (injectFailure) limit = size / 2;
    std::size_t done = 0;
    while (done < limit) {
        // May write less than asked, so the loop goes on from done; an interrupted call is simply
        // repeated.
        const ssize_t n = ::write(fd, data + done, limit - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (hook == WriteHook::Stall) {
        for (;;) ::pause();
    }
    if (injectFailure) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// There is no temporary file here, so bytes sent before a failure stay sent.
void WriteStdout(const std::vector<std::uint8_t> &bytes) {
    if (::isatty(STDOUT_FILENO)) throw OutputError("refusing to write image data to a terminal");
    if (!WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), WriteHook::None))
        throw OutputError(Reason("cannot write to stdout", errno));
}

// "out/a.tif" gives "out", "/a.tif" gives "/", and "a.tif" gives ".".
std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Puts the finished temporary file in place of path.
void Publish(const std::string &temporary, const std::string &path, bool force) {
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // new one.
    if (force) {
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw OutputError(Reason("cannot write " + path, errno));
        return;
    }
    // link refuses an existing name by itself, with no gap between test and creation. Afterwards
    // both names lead to the same file, and dropping the temporary one leaves the target.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // Saved because the calls below can overwrite errno.
    const int error = errno;
    if (error == EEXIST) throw OutputError(path + " exists (--force replaces it)");
    // File systems without hard links: check, then rename.
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
        if (FileExists(path)) throw OutputError(path + " exists (--force replaces it)");
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw OutputError(Reason("cannot write " + path, errno));
        return;
    }
    throw OutputError(Reason("cannot write " + path, error));
}

}  // namespace

// lstat does not follow links, so a symbolic link that points nowhere still counts as an existing
// name.
bool FileExists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void WriteOutputFile(const std::string &path, const std::vector<std::uint8_t> &bytes, bool force) {
    if (path == "-") {
        WriteStdout(bytes);
        return;
    }
    // Refuses early, before any bytes are written; Publish tests again, for a target that appears
    // in the meantime.
    if (!force && FileExists(path)) throw OutputError(path + " exists (--force replaces it)");
    struct stat existing {};
    const bool replacing = ::stat(path.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) throw OutputError(path + " is a folder");

    // Hidden, beside the target (a rename stays within one file system),
    // and short enough for NAME_MAX whatever the target's name.
    std::string temporary = FolderOf(path) + "/." + NameOf(path).substr(0, 200) + ".kvpre-XXXXXX";
    // mkostemp replaces the six X in place, so it needs a writable buffer that ends in zero.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    // A signal between creating the file and noting its name would leave
    // it behind: hold the signals back until the handler knows the name.
    sigset_t fatal, previous;
    sigemptyset(&fatal);
    for (int signal : kFatalSignals) sigaddset(&fatal, signal);
    ::pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    const int createError = errno;
    if (fd >= 0) SetPending(name.data());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) throw OutputError(Reason("cannot write " + path, createError));
    temporary = name.data();
    // For failures while fd is open. It always throws, so the steps below need no return after it.
    // The name is cleared only after the unlink, so a signal in between still removes the file.
    const auto fail = [&](const std::string &what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        ClearPending();
        throw OutputError(Reason(what, error));
    };
    // A replaced file keeps its permissions; a new one gets the umask's.
    const mode_t mode = replacing ? (existing.st_mode & 07777) : NewFileMode();
    // Needed because mkostemp creates the file readable and writable by its owner only.
    if (::fchmod(fd, mode) != 0) fail("cannot write " + path, errno);
    if (!WriteAll(fd, bytes.data(), bytes.size(), InjectedWriteHook())) fail("cannot write " + path, errno);
    // Flushed before Publish, so that the final name is not given to data that has yet to reach
    // the disk.
    if (::fsync(fd) != 0) fail("cannot write " + path, errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ClearPending();
        throw OutputError(Reason("cannot write " + path, error));
    }
    try {
        Publish(temporary, path, force);
    } catch (...) {
        ::unlink(temporary.c_str());
        ClearPending();
        throw;
    }
    // Comes after Publish: until then a signal must still find the name. Once published, the
    // temporary name is gone and an unlink of it does no harm.
    ClearPending();
}

void RemoveTemporaryFilesOnSignals() {
    for (int signal : kFatalSignals) {
        struct sigaction current {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace kvtool
