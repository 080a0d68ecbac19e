/*
 * Hands the parser its bytes through one callback, whether they come from memory, a file or a
 * series of pieces. Read refills bytes once taken reaches its end, copies out what fits, passes
 * that to Count for the attribute limit and then reports progress. A result of -1 ends the parse,
 * and readError or cancelled tells a failed read or a cancel from a passed limit.
 */
#include "load/Source.h"

#include "shared/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace xmldoc::detail {
Source Source::Document(std::string_view document, const ReadProgress* progress) {
    Source source;
    source.document = document;
    source.bytes = document;
    source.progress = progress;
    source.total = document.size();
    return source;
}

// bytes starts empty, so the first Read fills it from fd. size does not bound the reading, which
// ends where the file gives nothing more. Close does nothing, so fd stays the caller's to close.
Source Source::File(int fd, std::uint64_t size, const ReadProgress* progress) {
    Source source;
    source.fd = fd;
    source.progress = progress;
    source.total = size;
    return source;
}

Source Source::PartsReadAgain(std::string_view first, std::function<std::string_view()> next,
                              std::uint64_t documentSize) {
    Source source;
    source.bytes = first;
    source.total = documentSize;
    source.readAgain = true;
    source.nextPiece = std::move(next);
    return source;
}

bool Source::Count(std::string_view read) {
    if (screening && attributes.Screens(read))
        return true;
    // The first chunk that fails screening ends it for good: the done bytes before it are fed from
    // the start, then the chunk itself, so the counter misses none.
    if (screening) {
        screening = false;
        // What was screened is read again, from memory or from the file's start.
        if (document) {
            if (!attributes.Feed(document->substr(0, static_cast<std::size_t>(done))))
                return false;
        } else {
            char again[1 << 16];
            for (std::uint64_t at = 0; at < done;) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof again, done - at));
                // pread leaves the file position alone, which Read's reading ahead depends on. A
                // result of 0 before done means the file has shrunk; it sets no errno, so EIO
                // stands for it.
                const ssize_t got = ::pread(fd, again, want, static_cast<off_t>(at));
                if (got <= 0) {
                    readError = got < 0 ? errno : EIO;
                    return false;
                }
                if (!attributes.Feed(std::string_view(again, static_cast<std::size_t>(got))))
                    return false;
                at += static_cast<std::uint64_t>(got);
            }
        }
    }
    return attributes.Feed(read);
}

int Source::Read(void* context, char* buffer, int length) {
    auto& self = *static_cast<Source*>(context);
    // The next piece once this one is used up: from memory, or read from the file ahead of the
    // parser, which asks for a few thousand bytes at a time.
    while (self.taken == self.bytes.size()) {
        if (self.fd >= 0) {
            constexpr std::size_t kReadAhead = 1 << 18;
            if (self.ahead == nullptr)
                self.ahead = std::make_unique_for_overwrite<char[]>(kReadAhead);
            const long got = ReadSome(self.fd, self.ahead.get(), kReadAhead);
            if (got < 0) {
                self.readError = errno;
                return -1;
            }
            self.bytes = {self.ahead.get(), static_cast<std::size_t>(got)};
            self.taken = 0;
            // One read per call: an empty result is the file's end, and looping on would ask again
            // without stopping.
            break;
        }
        if (!self.nextPiece)
            break;
        self.bytes = self.nextPiece();
        self.taken = 0;
        // An empty piece is the end: with nextPiece cleared, later calls return 0 without asking
        // for more.
        if (self.bytes.empty())
            self.nextPiece = nullptr;
    }
    const std::string_view left = self.bytes.substr(self.taken);
    const auto count = static_cast<long>(std::min(left.size(), static_cast<std::size_t>(length)));
    if (count > 0)
        std::memcpy(buffer, left.data(), static_cast<std::size_t>(count));
    self.taken += static_cast<std::size_t>(count);
    if (!self.readAgain && !self.Count(std::string_view(buffer, static_cast<std::size_t>(count))))
        return -1;
    // Added only after Count, which takes done as the number of bytes before this chunk.
    self.done += static_cast<std::uint64_t>(count);
    if (self.progress != nullptr && *self.progress && count > 0 &&
        !(*self.progress)(self.done, self.total)) {
        // A failed read ends the parse; the flag tells it from a real one.
        self.cancelled = true;
        return -1;
    }
    return static_cast<int>(count);
}

} // namespace xmldoc::detail
