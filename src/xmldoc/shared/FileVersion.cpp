/*
 * Tells whether a file still holds the bytes a document was loaded from or last saved as. A
 * FileVersion records a file's identity, size and times; CheckUnchangedOnDisk compares these
 * first, and where they do not settle it HoldsVersion reads the file, against the loaded bytes or,
 * after a save, against the hash WrittenVersion stored. A mismatch ends in ChangedOnDisk, which
 * throws. ContentHash works as a stream: Add mixes whole stripes into the lanes and keeps the
 * remainder pending for Value.
 */
#include "shared/FileVersion.h"

#include "shared/FileIO.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace xmldoc::detail {
namespace {

// All are odd, so multiplying by one modulo 2^64 maps different words to different results.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) noexcept {
    return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

// memcpy allows any alignment. The word is in the machine's own byte order, so hashes compare only
// between machines that share it.
std::uint64_t Word(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::int64_t Nanoseconds(const timespec& time) noexcept {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// File systems keep times to two seconds at worst (FAT): a write later than that after the
// last one gives the file another modification time.
bool LongBeforeNow(const timespec& time) noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time in the future gives a negative difference and so counts as recent.
    return Nanoseconds(now) - Nanoseconds(time) >= 2'000'000'000;
}

// The inode shows a file replaced by another of the same name, and the change time a write after
// which the modification time was set back.
bool SameStamp(const FileVersion& version, const struct stat& info) noexcept {
    return info.st_dev == version.device && info.st_ino == version.inode &&
           info.st_size == version.size &&
           Nanoseconds(info.st_mtim) == Nanoseconds(version.modified) &&
           Nanoseconds(info.st_ctim) == Nanoseconds(version.changed);
}

// Whether the file at target (info: its stat) holds exactly the version's bytes. It is read only
// when its size agrees; a file that cannot be read counts as changed.
bool HoldsVersion(const FileVersion& version, std::string_view loadedBytes,
                  const std::string& target, const struct stat& info) {
    const auto expectedSize =
        version.writtenHash ? static_cast<std::uint64_t>(version.size) : loadedBytes.size();
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expectedSize)
        return false;
    // Never blocking: what stands at target now may be a pipe.
    FileHandle file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A file that vanished since the caller's stat counts as unchanged, as a missing one does in
    // CheckUnchangedOnDisk.
    if (!file.IsOpen())
        return errno == ENOENT;
    ContentHash hash;
    std::uint64_t offset = 0;
    for (char buffer[1 << 16];;) {
        const long count = ReadSome(file.Get(), buffer, sizeof buffer);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        // The file may grow while it is read: the min keeps the start within loadedBytes, where
        // substr would otherwise throw, and a piece beyond the end compares unequal.
        const std::string_view piece(buffer, static_cast<std::size_t>(count));
        if (version.writtenHash)
            hash.Add(piece);
        else if (loadedBytes.substr(std::min<std::uint64_t>(offset, loadedBytes.size()),
                                    piece.size()) != piece)
            return false;
        offset += piece.size();
    }
    // The total is checked again because a file that shrank during the reading would have matched
    // piece by piece.
    return offset == expectedSize && (!version.writtenHash || hash.Value() == *version.writtenHash);
}

} // namespace

// The result does not depend on how the bytes are split among calls: a pending part is filled up
// to a stripe before whole stripes are taken straight from the input.
void ContentHash::Add(std::string_view bytes) noexcept {
    if (bytes.empty()) // its data may be null, which memcpy must not see
        return;
    FLength += bytes.size();
    if (FPendingSize > 0) {
        const std::size_t taken = std::min(kStripe - FPendingSize, bytes.size());
        std::memcpy(FPending.data() + FPendingSize, bytes.data(), taken);
        FPendingSize += taken;
        bytes.remove_prefix(taken);
        if (FPendingSize < kStripe)
            return;
        AddStripe(FPending.data());
        FPendingSize = 0;
    }
    for (; bytes.size() >= kStripe; bytes.remove_prefix(kStripe))
        AddStripe(bytes.data());
    // Less than a stripe is left here, and nothing is pending any more, so the rest goes to the
    // buffer's start.
    std::memcpy(FPending.data(), bytes.data(), bytes.size());
    FPendingSize = bytes.size();
}

void ContentHash::AddStripe(const char* stripe) noexcept {
    for (std::size_t lane = 0; lane < FLanes.size(); ++lane)
        FLanes[lane] = Round(FLanes[lane], Word(stripe + 8 * lane));
}

// Works on a copy of the state, so it can be asked between two calls of Add. The pending bytes go
// in eight at a time, then singly: 13 of them make one word and five bytes.
std::uint64_t ContentHash::Value() const noexcept {
    std::uint64_t value = std::rotl(FLanes[0], 1) + std::rotl(FLanes[1], 7) +
                          std::rotl(FLanes[2], 12) + std::rotl(FLanes[3], 18);
    for (const std::uint64_t lane : FLanes)
        value = (value ^ Round(0, lane)) * kPrime1 + kPrime4;
    value += FLength;
    std::size_t at = 0;
    for (; at + 8 <= FPendingSize; at += 8)
        value = std::rotl(value ^ Round(0, Word(FPending.data() + at)), 27) * kPrime1 + kPrime4;
    for (; at < FPendingSize; ++at)
        value = std::rotl(value ^ static_cast<unsigned char>(FPending[at]) * kPrime5, 11) * kPrime1;
    // Every bit of the lanes reaches every bit of the value.
    value = (value ^ (value >> 33)) * kPrime2;
    value = (value ^ (value >> 29)) * kPrime3;
    return value ^ (value >> 32);
}

FileVersion VersionOf(const struct stat& info) {
    FileVersion version;
    version.known = S_ISREG(info.st_mode);
    version.device = info.st_dev;
    version.inode = info.st_ino;
    version.size = info.st_size;
    version.modified = info.st_mtim;
    version.changed = info.st_ctim;
    // A file modified one second ago could be written again under the same time, so its stamp
    // alone will not prove it unchanged; its content is compared instead.
    version.stampTrusted = LongBeforeNow(info.st_mtim);
    return version;
}

FileVersion VersionOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? VersionOf(info) : FileVersion();
}

// Looks at the target again because its change time may have moved since written was taken, as a
// rename can do. The newer stat is used only if device, inode, size and modification time agree;
// otherwise another program's file would pass for the one just written.
FileVersion WrittenVersion(const struct stat& written, const std::string& target,
                           std::uint64_t hash) {
    FileVersion version = VersionOf(written);
    struct stat now {};
    if (::stat(target.c_str(), &now) == 0 && now.st_dev == written.st_dev &&
        now.st_ino == written.st_ino && now.st_size == written.st_size &&
        Nanoseconds(now.st_mtim) == Nanoseconds(written.st_mtim))
        version = VersionOf(now);
    version.writtenHash = hash;
    return version;
}

void CheckUnchangedOnDisk(const FileVersion& version, std::string_view loadedBytes,
                          const std::string& path, const std::string& target) {
    if (!version.known)
        return;
    struct stat info {};
    // A file that is gone is written again; one that cannot be looked at fails to be written.
    if (::stat(target.c_str(), &info) != 0)
        return;
    // A differing stamp is not yet a change: a file merely touched, or copied back with the same
    // bytes, passes the comparison below.
    if (version.stampTrusted && SameStamp(version, info))
        return;
    if (!HoldsVersion(version, loadedBytes, target, info))
        ChangedOnDisk(path);
}

// Always throws, so a caller never goes on to write the file.
void ChangedOnDisk(const std::string& path) {
    throw EOleException("Cannot save " + QuotedName(path) +
                            ": another program changed it since it was opened or last saved, and "
                            "saving would overwrite those changes; the file keeps them: open it "
                            "again to work on them, or save over them on purpose",
                        DOM_E_CHANGED_ON_DISK);
}

} // namespace xmldoc::detail
