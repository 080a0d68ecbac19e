#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// The system's text for an errno value.
std::string SystemMessage(int errorCode);

// A file name as every message shows it: in double quotes, each control character (C0, DEL and
// C1) and each backslash written as \xHH, so that a name can neither move a terminal's cursor
// nor start a line of its own, and reads back unambiguously.
std::string QuotedName(std::string_view name);

// value as 16 lowercase hex digits.
std::string Hex(std::uint64_t value);

// name followed by suffix, as one name in a folder within the longest name file systems take
// (NAME_MAX): where it would be longer, the end of name gives way to a hash of the whole, so
// that two names cut alike still differ. spare: room left after it, for what is added later.
std::string NameWithin(std::string_view name, std::string_view suffix, std::size_t spare = 0);

// A file descriptor that closes itself.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : FFd(fd) {}
    FileHandle(FileHandle&& other) noexcept : FFd(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int Get() const noexcept { return FFd; }
    bool IsOpen() const noexcept { return FFd >= 0; }
    int Release() noexcept;
    // Closes now and returns 0, or the errno of a failed close.
    int Close() noexcept;

private:
    int FFd = -1;
};

// Hears how long a wait for a lock has lasted so far; returns false to stop it.
using LockWaiting = std::function<bool(std::chrono::milliseconds waited)>;

// Takes an advisory lock (flock: LOCK_SH or LOCK_EX) on fd, waiting while another holds it, up
// to bound; waiting hears how long it has waited so far, and returns false to stop. Returns 0
// once held, EWOULDBLOCK when the bound ran out, ECANCELED when waiting stopped, or the errno
// of a file system that takes no lock.
int WaitForFileLock(int fd, int operation, std::chrono::milliseconds bound,
                    const LockWaiting& waiting);

// Opens a regular file for reading; returns the errno on failure (EISDIR for a folder). It holds
// a shared lock while open, so that it is never read while a save rewrites it in place: it
// waits for that save, up to kReadLockWait, then is read as it is. waiting hears of the wait
// and returns false to stop it: ECANCELED then, and nothing is opened.
constexpr std::chrono::milliseconds kReadLockWait = std::chrono::minutes(1);
int OpenForReading(const std::string& path, FileHandle& file, const LockWaiting& waiting = nullptr);

// Reads up to size bytes, retrying on interruption; -1 with errno set on failure.
long ReadSome(int fd, char* buffer, std::size_t size) noexcept;

// Writes everything; returns 0 or the errno.
int WriteAll(int fd, std::string_view bytes) noexcept;

// Where the bytes of path go: the final target of a symbolic link, or the path itself.
std::string ResolveTarget(const std::string& path);
// The folder part of a path ("." for a bare name), and the name after the last slash.
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

} // namespace xmldoc::detail
