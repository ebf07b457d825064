/*
 * Carries image data between files and documents. Input is read whole into memory, then its
 * signature, not its name, selects the decoder; encoding answers bytes and leaves writing them to
 * the caller. Failures found here are thrown as ImageError without the file name, which the caller
 * has to add.
 */
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pbm_io.h"
#include "png_io.h"

namespace kvtool {

std::vector<std::uint8_t> ReadWholeFile(const std::string &path) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    // Opening a folder read-only succeeds, so it is caught here, before the first read.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!standardInput) ::close(fd);
        throw ImageError("is a folder, not an image file");
    }
    std::vector<std::uint8_t> bytes;
    // The size only saves reallocations: the loop reads to the end of the data, so pipes and files
    // that change size work too. If fstat failed, info is still zero and nothing is reserved.
    if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any data did; the read is simply repeated.
            if (errno == EINTR) continue;
            // close may change errno, so the reason is saved first.
            const int error = errno;
            if (!standardInput) ::close(fd);
            throw ImageError(std::string("cannot read: ") + std::strerror(error));
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (!standardInput) ::close(fd);
    return bytes;
}

DecodedFile DecodeImage(const std::vector<std::uint8_t> &bytes, const ReadSettings &settings) {
    const Format format = DetectFormat(bytes);
    switch (format) {
        case Format::Tiff:
            return {format, ReadTiff(bytes, settings)};
        case Format::Pbm:
            return {format, ReadPbm(bytes, settings)};
        case Format::Png:
            return {format, ReadPng(bytes, settings)};
    }
    throw ImageError("unknown format");
}

// The compression matters for TIFF alone; the other two encoders do not receive it.
std::vector<std::uint8_t> EncodeImage(const Document &document, Format format, TiffCompression compression) {
    switch (format) {
        case Format::Tiff:
            return WriteTiff(document, compression);
        case Format::Pbm:
            return WritePbm(document);
        case Format::Png:
            return WritePng(document);
    }
    throw ImageError("unknown format");
}

}  // namespace kvtool
