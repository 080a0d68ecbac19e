#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace xmldoc::detail {

// A 64-bit hash of bytes fed in pieces: equal bytes give equal values however they were cut.
// Four lanes of multiply-rotate rounds keep it near the speed of memory, so that hashing what a
// save writes costs little beside writing it.
class ContentHash {
public:
    void Add(std::string_view bytes) noexcept;
    std::uint64_t Value() const noexcept;

private:
    static constexpr std::size_t kStripe = 32; // one 8-byte word per lane
    void AddStripe(const char* stripe) noexcept;

    std::array<std::uint64_t, 4> FLanes{0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0,
                                        0x61C8864E7A143579ull};
    std::array<char, kStripe> FPending{}; // the start of a stripe whose end is still to come
    std::size_t FPendingSize = 0;
    std::uint64_t FLength = 0;
};

// The file as the document last read or wrote it, so that a save can tell whether another
// program changed it since.
struct FileVersion {
    // Only regular files are compared; anything else is written as it is.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Every write and every change of the times moves it, even where the modification time is
    // set back afterwards.
    timespec changed{};
    // False when the stamp was taken so soon after the file's last write that a further write
    // could leave its modification time as it was: only the bytes tell then.
    bool stampTrusted = false;
    // The hash of the bytes written; none for the bytes the document was loaded from, which it
    // keeps and compares as they are.
    std::optional<std::uint64_t> writtenHash;
};

// The version that stat or fstat describes, without its bytes.
FileVersion VersionOf(const struct stat& info);
// The same for the file at path before it is read; not known when it cannot be looked at.
FileVersion VersionOf(const std::string& path);

// The version of a file written through a descriptor (written: its fstat once complete) and
// renamed to target since, with the hash of the bytes written. A rename moves the status time,
// so the stamp is taken again at target, as long as the file there is still the one written.
FileVersion WrittenVersion(const struct stat& written, const std::string& target,
                           std::uint64_t hash);

// The refusal of a save that would write over another program's changes: EOleException
// (DOM_E_CHANGED_ON_DISK) naming path.
[[noreturn]] void ChangedOnDisk(const std::string& path);

// Raises EOleException (DOM_E_CHANGED_ON_DISK), naming path, when target no longer holds the
// version's bytes (loadedBytes where it has no hash). The same stamp costs one stat; another
// stamp one read of the file when its size is still the same. A file that is gone passes: it
// is written again.
void CheckUnchangedOnDisk(const FileVersion& version, std::string_view loadedBytes,
                          const std::string& path, const std::string& target);

} // namespace xmldoc::detail
