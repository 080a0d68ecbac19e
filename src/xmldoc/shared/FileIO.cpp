/*
 * Wraps POSIX file calls so that interruption, partial writes and lock waits are handled in one
 * place, and turns names into forms fit for messages and folders. Failures are reported through
 * errno values. OpenForReading ties several pieces together: it opens into a local FileHandle,
 * waits for a shared lock through WaitForFileLock and hands the handle over only on success, so
 * that every early return closes the descriptor. ReadSome and WriteAll work on bare descriptors
 * and do not own them.
 */
#include "shared/FileIO.h"

#include "shared/FileVersion.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {

std::string SystemMessage(int errorCode) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    return strerror_r(errorCode, buffer, sizeof buffer);
}

std::string QuotedName(std::string_view name) {
    std::string quoted = "\"";
    quoted.reserve(name.size() + 2);
    // Two digits for each byte: a line feed (0x0A) becomes \x0a, and U+009B, the bytes C2 9B,
    // becomes \xc2\x9b.
    const auto escape = [&quoted](unsigned char byte) {
        static constexpr char kDigits[] = "0123456789abcdef";
        quoted += "\\x";
        quoted += kDigits[byte >> 4];
        quoted += kDigits[byte & 15];
    };
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        // At the end next is 0, which fails the C1 range test, so a lone trailing 0xC2 is copied
        // as it is.
        const unsigned char next =
            at + 1 < name.size() ? static_cast<unsigned char>(name[at + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F in UTF-8: terminals take some of them as controls.
            escape(byte);
            escape(next);
            ++at;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    return quoted + "\"";
}

std::string Hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string NameWithin(std::string_view name, std::string_view suffix, std::size_t spare) {
    if (name.size() + suffix.size() + spare <= NAME_MAX)
        return std::string(name) + std::string(suffix);
    ContentHash hash;
    hash.Add(name);
    // The 1 is for "~" and the 16 for the hash digits. With NAME_MAX 255, a 4-byte suffix and no
    // spare, 234 bytes of name stay: 234 + 1 + 16 + 4 = 255. The suffix and spare must leave those
    // 17 bytes free, as the subtraction is unsigned.
    const std::size_t room = NAME_MAX - suffix.size() - spare - 1 - 16;
    std::size_t kept = std::min(room, name.size());
    // Never half a UTF-8 character: the cut goes before a continuation byte's character.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
        --kept;
    return std::string(name.substr(0, kept)) + "~" + Hex(hash.Value()) + std::string(suffix);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        FFd = other.Release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    Close();
}

int FileHandle::Release() noexcept {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

int FileHandle::Close() noexcept {
    if (FFd < 0)
        return 0;
    // Release clears FFd before the close, so the descriptor cannot be closed twice. On Linux it
    // is gone even after EINTR, which therefore counts as success and is not retried.
    const int result = ::close(Release());
    return result == 0 || errno == EINTR ? 0 : errno;
}

int WaitForFileLock(int fd, int operation, std::chrono::milliseconds bound,
                    const LockWaiting& waiting) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    // Tries without blocking, then pauses 1, 2, 4 and so on up to 50 ms, so that a short wait ends
    // quickly and a long one costs little. A bound of zero still makes one attempt.
    for (auto pause = milliseconds(1);; pause = std::min(pause * 2, milliseconds(50))) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - start);
        if (waited >= bound)
            return EWOULDBLOCK;
        if (waiting && !waiting(waited))
            return ECANCELED;
        std::this_thread::sleep_for(pause);
    }
}

// Only a cancelled wait fails the open: when the bound runs out or the file system has no locks,
// the file is opened without one. On failure, file keeps what it held.
int OpenForReading(const std::string& path, FileHandle& file, const LockWaiting& waiting) {
    FileHandle opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened.IsOpen())
        return errno;
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    // Only regular files: a device's lock may mean something else to its other users.
    if (S_ISREG(info.st_mode) &&
        WaitForFileLock(opened.Get(), LOCK_SH, kReadLockWait, waiting) == ECANCELED)
        return ECANCELED;
    file = std::move(opened);
    return 0;
}

long ReadSome(int fd, char* buffer, std::size_t size) noexcept {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

int WriteAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

// Follows links in the last part of the path, at most 40, so that a loop of links ends. A dangling
// link gives the missing name it points to, since lstat fails there.
std::string ResolveTarget(const std::string& path) {
    std::string resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return resolved;
        std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size() - 1);
        if (length < 0)
            return resolved;
        std::string next(link.data(), static_cast<std::size_t>(length));
        // A relative link counts from the folder holding the link: /a/b pointing to c gives /a/c.
        if (!next.starts_with('/')) {
            const auto slash = resolved.rfind('/');
            if (slash != std::string::npos)
                next = resolved.substr(0, slash + 1) + next;
        }
        resolved = next;
    }
    return resolved;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

} // namespace xmldoc::detail
