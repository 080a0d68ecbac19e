/*
 * Decides whether the file a save would replace is still the one that was loaded or last written.
 * VersionOf takes a stamp from stat, and WrittenVersion adds to it the hash of the bytes just
 * saved. CheckUnchangedOnDisk first compares the stamps, which costs one stat call, and has
 * HoldsVersion read the file only when the stamp cannot settle the question. HoldsVersion compares
 * against the hash if the version has one, through ContentHash, and against the loaded bytes
 * otherwise.
 */
#include "FileVersion.h"

#include "FileIO.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>

namespace xmldoc::detail {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull; // odd: no two blocks cancel out

std::int64_t Nanoseconds(const timespec& time) noexcept {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// File systems keep times to two seconds at worst (FAT): a write later than that after the
// last one gives the file another modification time.
bool LongBeforeNow(const timespec& time) noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time that lies in the future gives a negative difference, so it does not count as long
    // ago.
    return Nanoseconds(now) - Nanoseconds(time) >= 2'000'000'000;
}

// The change time is compared too, because a program can set the modification time back after
// writing. A mere change of permissions also moves it, but that only leads to reading the content.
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
    // Once the document has been written, the loaded bytes no longer describe the file, so size
    // and content are then judged by the written version.
    const auto expectedSize =
        version.writtenHash ? static_cast<std::uint64_t>(version.size) : loadedBytes.size();
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expectedSize)
        return false;
    // Never blocking: what stands at target now may be a pipe.
    FileHandle file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A file that vanished between the stat and this open counts as unchanged, just as
    // CheckUnchangedOnDisk lets a missing file pass.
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
        const std::string_view piece(buffer, static_cast<std::size_t>(count));
        // If the file has grown past the loaded bytes, substr returns fewer bytes than the piece
        // holds, and the comparison fails.
        if (version.writtenHash)
            hash.Add(piece);
        else if (loadedBytes.substr(std::min<std::uint64_t>(offset, loadedBytes.size()),
                                    piece.size()) != piece)
            return false;
        offset += piece.size();
    }
    // The length is checked again because the file may have been cut short after its stat: the
    // pieces read so far would all match.
    return offset == expectedSize && (!version.writtenHash || hash.Value() == *version.writtenHash);
}

} // namespace

// Blocks are cut at multiples of kBlock whatever the sizes of the calls, so the value depends on
// the bytes alone. With a block of 4, adding "abc" and then "defgh" hashes "abcd" and "efgh", as
// one call would. Between calls FPending holds less than one block.
void ContentHash::Add(std::string_view bytes) {
    FLength += bytes.size();
    if (!FPending.empty()) {
        const std::size_t taken = std::min(kBlock - FPending.size(), bytes.size());
        FPending.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (FPending.size() < kBlock)
            return;
        AddBlock(FPending);
        FPending.clear();
    }
    for (; bytes.size() >= kBlock; bytes.remove_prefix(kBlock))
        AddBlock(bytes.substr(0, kBlock));
    FPending.assign(bytes);
}

// Multiplying before adding makes the order of the blocks count. std::hash promises equal results
// only within one run of the program, so a value must not be kept for a later run.
void ContentHash::AddBlock(std::string_view block) noexcept {
    FValue = FValue * kMultiplier + std::hash<std::string_view>()(block);
}

// Mixes in the unfinished block and the length without changing the state, so more bytes can still
// be added afterwards.
std::uint64_t ContentHash::Value() const noexcept {
    const std::uint64_t value = FValue * kMultiplier + std::hash<std::string_view>()(FPending);
    return value * kMultiplier + FLength;
}

FileVersion VersionOf(const struct stat& info) {
    FileVersion version;
    version.known = S_ISREG(info.st_mode);
    version.device = info.st_dev;
    version.inode = info.st_ino;
    version.size = info.st_size;
    version.modified = info.st_mtim;
    version.changed = info.st_ctim;
    // Another write soon after the last one may leave the same modification time. A file modified
    // 1.5 seconds ago therefore gets an untrusted stamp, and a later check reads its content.
    version.stampTrusted = LongBeforeNow(info.st_mtim);
    return version;
}

FileVersion VersionOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? VersionOf(info) : FileVersion();
}

// Moving a file into place can alter its change time, so the stamp is taken afresh from target.
// That happens only if device, inode, size and modification time still agree; otherwise the stamp
// of the written file stays, and a later check can notice the other one.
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
    // Only a trusted stamp may end the check here. In the other cases the content decides, so a
    // file that was touched but holds the same bytes can still be saved over.
    if (version.stampTrusted && SameStamp(version, info))
        return;
    if (!HoldsVersion(version, loadedBytes, target, info))
        throw EOleException("Cannot save \"" + path +
                                "\": another program changed it since it was opened or last "
                                "saved, and saving would overwrite those changes",
                            DOM_E_CHANGED_ON_DISK);
}

} // namespace xmldoc::detail
