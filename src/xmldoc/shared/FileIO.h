#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// The system's text for an errno value.
std::string SystemMessage(int errorCode);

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

// Opens a regular file for reading; returns the errno on failure (EISDIR for a folder).
int OpenForReading(const std::string& path, FileHandle& file);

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
