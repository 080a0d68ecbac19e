#include "save/RecoveryCopy.h"

#include "save/SaveSteps.h"

#include "shared/FileVersion.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

namespace xmldoc::detail {
namespace {

constexpr const char* kBesideSuffix = ".basicxml-recovery";
constexpr const char* kStateSuffix = ".recovery";
constexpr const char* kStateFolder = "basicxml";
constexpr const char* kIndexFolder = "index";
constexpr std::size_t kRandomSuffixSize = 17; // "." and 16 hex digits

// 17 characters: a dot and 16 digits. Each thread has its own generator, so no lock is needed. A
// clash is still possible, which is why callers create with O_EXCL or link, and try again on
// EEXIST.
std::string RandomSuffix() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + Hex(random());
}

// The hidden name beside the file, with room for the random suffix it has until it is complete.
std::string BesideName(const std::string& baseName) {
    return NameWithin("." + baseName, kBesideSuffix, kRandomSuffixSize);
}

std::string StateName(const std::string& baseName, const std::string& canonicalTarget) {
    ContentHash hash;
    hash.Add(canonicalTarget);
    return NameWithin(baseName, "." + Hex(hash.Value()) + kStateSuffix, kRandomSuffixSize);
}

// The hyphen keeps the pairs apart: device 1 with inode 23 gives "1-23", device 12 with inode 3
// gives "12-3".
std::string IndexName(dev_t device, ino_t inode) {
    return std::to_string(device) + "-" + std::to_string(inode);
}

// The target with its folder's symbolic links resolved; empty when its folder cannot be found.
std::string CanonicalPath(const std::string& target) {
    // Only the folder is resolved: the last part of the path is put back as it was given. The
    // string from realpath is malloc'ed, hence the deleter.
    const std::unique_ptr<char, decltype(&std::free)> folder(
        ::realpath(FolderOf(target).c_str(), nullptr), &std::free);
    if (!folder)
        return {};
    const std::string prefix = folder.get();
    // For a file in the root the prefix is dropped, which gives "/a" and not "//a".
    return (prefix == "/" ? "" : prefix) + "/" + BaseNameOf(target);
}

// $XDG_STATE_HOME, else ~/.local/state; empty when neither is an absolute path.
std::string StateHome() {
    // An empty variable fails the test for '/' just as a relative path does, and HOME is tried
    // next.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return state;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state";
    return {};
}

// Opens the folder name under parent, making it (0700) first when create; it must belong to this
// user. Returns 0 or the errno.
int OpenOwnFolder(int parent, const char* name, bool create, FileHandle& folder) {
    if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return errno;
    // O_NOFOLLOW refuses a symbolic link in the folder's place. The owner is then read from the
    // open descriptor, so that the folder checked is the one used. The caller's handle is set only
    // when all checks have passed.
    FileHandle opened(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.IsOpen())
        return errno;
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0)
        return errno;
    if (info.st_uid != ::geteuid())
        return EPERM;
    folder = std::move(opened);
    return 0;
}

// Opens the user's state folder for basicxml, making it when create, but never what leads to it
// ($HOME, ~/.local/state): a folder missing there is the user's to make. Returns 0 or the errno;
// path gets where it is.
int OpenStateFolder(bool create, FileHandle& folder, std::string& path) {
    const std::string home = StateHome();
    if (home.empty())
        return ENOENT;
    path = home + "/" + kStateFolder;
    const FileHandle parent(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.IsOpen())
        return errno;
    return OpenOwnFolder(parent.Get(), kStateFolder, create, folder);
}

int OpenIndexFolder(bool create, FileHandle& index) {
    FileHandle state;
    std::string ignored;
    if (const int error = OpenStateFolder(create, state, ignored); error != 0)
        return error;
    return OpenOwnFolder(state.Get(), kIndexFolder, create, index);
}

// A symbolic link is not followed and so does not count as a copy.
bool IsRegularAt(int folder, const std::string& name, struct stat& info) {
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

// The index entry for a file: the copy's path and the path of the file saved, each ended by NUL.
struct IndexEntry {
    std::string copy;
    // Kept so that a search can tell whether the inode still belongs to the file the copy was made
    // for.
    std::string saved;
};

bool ReadIndexEntry(int index, const std::string& name, IndexEntry& entry) {
    const FileHandle file(
        ::openat(index, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return false;
    // Room for two paths of PATH_MAX, each with its NUL.
    std::string bytes(2 * PATH_MAX + 2, '\0');
    const long count = ReadSome(file.Get(), bytes.data(), bytes.size());
    if (count <= 0)
        return false;
    bytes.resize(static_cast<std::size_t>(count));
    const auto first = bytes.find('\0');
    if (first == std::string::npos || bytes.back() != '\0')
        return false;
    entry.copy = bytes.substr(0, first);
    // The 2 stands for the two NULs. For "/a", NUL, "/b", NUL there are 6 bytes and first is 2, so
    // saved takes 6 - 2 - 2 = 2 bytes from position 3: "/b".
    entry.saved = bytes.substr(first + 1, bytes.size() - first - 2);
    // A relative path would depend on the current folder of whoever searches.
    return !entry.copy.empty() && entry.copy.front() == '/';
}

// Removes the entry, and the index folder where that left it empty.
void RemoveIndexEntry(dev_t device, ino_t inode) noexcept {
    try {
        FileHandle state;
        std::string ignored;
        FileHandle index;
        if (OpenStateFolder(false, state, ignored) != 0 ||
            OpenOwnFolder(state.Get(), kIndexFolder, false, index) != 0)
            return;
        if (::unlinkat(index.Get(), IndexName(device, inode).c_str(), 0) != 0 && errno != ENOENT)
            return;
        // Fails while any entry is left. The state folder stays: another save may have just
        // opened it.
        ::unlinkat(state.Get(), kIndexFolder, AT_REMOVEDIR);
    } catch (...) { // out of memory for a name: the entry stays, and is found stale later
    }
}

[[noreturn]] void NoCopy(const std::string& path, const std::string& where, int errorCode) {
    throw EOleException("Cannot save " + QuotedName(path) +
                            ": it must be rewritten in place (it has several names, its folder "
                            "takes no new file, or a new file could not keep its owner, mode or "
                            "attributes), and no recovery copy to keep its new "
                            "content safe meanwhile could be written in " +
                            where + ": " + SystemMessage(errorCode) + "; the file is as it was",
                        errorCode);
}

} // namespace

RecoveryCopy::RecoveryCopy(const std::string& path, const std::string& target,
                           const struct stat& file)
    : FDevice(file.st_dev), FInode(file.st_ino), FCanonicalTarget(CanonicalPath(target)) {
    const std::string baseName = BaseNameOf(target);
    // A name of its own until it is complete: none where the system allows, else a random one.
    const auto create = [this](std::string name) {
        FName = std::move(name);
        FFile = FileHandle(::openat(FFolder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        FNameless = FFile.IsOpen() && ::access("/proc/self/fd", X_OK) == 0;
        if (FNameless)
            return 0;
        if (FFile.IsOpen())
            FFile = FileHandle();
        else if (errno == EACCES || errno == EPERM || errno == EROFS)
            return errno;
        for (int attempt = 0; attempt < 100; ++attempt) {
            FTemporary = FName + RandomSuffix();
            FFile = FileHandle(::openat(FFolder.Get(), FTemporary.c_str(),
                                        O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (FFile.IsOpen())
                return 0;
            if (errno != EEXIST)
                break;
        }
        const int error = errno;
        FTemporary.clear();
        return error;
    };

    const std::string folder = FolderOf(target);
    int besideError = ENAMETOOLONG;
    if (const std::string beside = BesideName(baseName); !beside.empty()) {
        FFolder = FileHandle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        besideError = FFolder.IsOpen() ? create(beside) : errno;
        if (besideError == 0) {
            FFolderPath = FCanonicalTarget.empty() ? folder : FolderOf(FCanonicalTarget);
            return;
        }
    }
    // Only a folder that takes no new file sends the copy elsewhere; a full disk refuses.
    if (besideError != EACCES && besideError != EPERM && besideError != EROFS &&
        besideError != ENAMETOOLONG)
        NoCopy(path, "its folder", besideError);
    if (FCanonicalTarget.empty())
        NoCopy(path, "the state folder", errno);
    std::string statePath;
    if (const int error = OpenStateFolder(true, FFolder, statePath); error != 0) {
        if (statePath.empty())
            NoCopy(path, "the state folder", error);
        // A save makes its own folder only, never what leads to it.
        NoCopy(path,
               QuotedName(statePath) + (error == ENOENT
                                            ? " (the folder that holds it, " +
                                                  QuotedName(FolderOf(statePath)) + ", is missing)"
                                            : ""),
               error);
    }
    FFolderPath = statePath;
    if (const int error = create(StateName(baseName, FCanonicalTarget)); error != 0)
        NoCopy(path, QuotedName(statePath), error);
}

// Runs after a successful save as well as on an exception; only a copy marked as kept outlives the
// object.
RecoveryCopy::~RecoveryCopy() {
    if (!FKept)
        Discard();
}

// A copy has its final name, a temporary one or none. One without a name needs no unlinking: it
// vanishes when its descriptor is closed.
void RecoveryCopy::Discard() noexcept {
    if (FNamed) {
        ::unlinkat(FFolder.Get(), FName.c_str(), 0);
        RemoveIndexEntry(FDevice, FInode);
    } else if (!FTemporary.empty()) {
        ::unlinkat(FFolder.Get(), FTemporary.c_str(), 0);
    }
}

int RecoveryCopy::Commit() {
    if (::fsync(FFile.Get()) != 0)
        return errno;
    if (FNameless) {
        const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
        for (int attempt = 0; FTemporary.empty(); ++attempt) {
            const std::string candidate = FName + RandomSuffix();
            if (::linkat(AT_FDCWD, self.c_str(), FFolder.Get(), candidate.c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                FTemporary = candidate;
            else if (errno != EEXIST || attempt > 100)
                return errno;
        }
    }
    if (::renameat(FFolder.Get(), FTemporary.c_str(), FFolder.Get(), FName.c_str()) != 0)
        return errno;
    FTemporary.clear();
    FNamed = true;
    FPath = FFolderPath + "/" + FName;
    if (::fsync(FFolder.Get()) != 0)
        return errno;

    // The index finds the copy from the file's other names; without it, the copy is still found
    // from the name it was saved under. A save of another file that left the index folder empty
    // removes it, maybe between its opening here and the entry: it is made again then.
    if (FCanonicalTarget.empty())
        return 0;
    const std::string name = IndexName(FDevice, FInode);
    const std::string temporary = name + RandomSuffix();
    FileHandle index;
    FileHandle entry;
    for (int attempt = 0; attempt < 3 && !entry.IsOpen(); ++attempt) {
        if (OpenIndexFolder(true, index) != 0)
            return 0;
        ReachStep("indexing");
        entry = FileHandle(::openat(index.Get(), temporary.c_str(),
                                    O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!entry.IsOpen() && errno != ENOENT)
            return 0;
    }
    if (!entry.IsOpen())
        return 0;
    std::string bytes = FPath;
    bytes += '\0';
    bytes += FCanonicalTarget;
    bytes += '\0';
    if (WriteAll(entry.Get(), bytes) != 0 || ::fsync(entry.Get()) != 0 || entry.Close() != 0 ||
        ::renameat(index.Get(), temporary.c_str(), index.Get(), name.c_str()) != 0) {
        ::unlinkat(index.Get(), temporary.c_str(), 0);
        return 0;
    }
    ::fsync(index.Get());
    return 0;
}

// Looks beside the file, in the state folder and in the index, in that order. A place that cannot
// be opened ends the search with what was found so far, not with an error.
std::vector<std::string> FindRecoveryCopies(const std::string& path, const struct stat& info) {
    std::vector<std::string> copies;
    std::vector<std::pair<dev_t, ino_t>> seen;
    const auto add = [&](const std::string& copy, const struct stat& found) {
        // The index often leads to a copy already found by its name; device and inode tell that it
        // is the same one.
        if (std::find(seen.begin(), seen.end(), std::pair(found.st_dev, found.st_ino)) !=
            seen.end())
            return;
        seen.emplace_back(found.st_dev, found.st_ino);
        copies.push_back(copy);
    };
    const std::string target = ResolveTarget(path);
    const std::string canonical = CanonicalPath(target);
    const std::string baseName = BaseNameOf(target);
    const std::string folder = canonical.empty() ? FolderOf(target) : FolderOf(canonical);
    struct stat found {};
    if (const std::string beside = BesideName(baseName); !beside.empty()) {
        const std::string copy = folder + "/" + beside;
        if (::lstat(copy.c_str(), &found) == 0 && S_ISREG(found.st_mode))
            add(copy, found);
    }
    FileHandle state;
    std::string statePath;
    if (OpenStateFolder(false, state, statePath) != 0)
        return copies;
    if (!canonical.empty()) {
        const std::string name = StateName(baseName, canonical);
        if (IsRegularAt(state.Get(), name, found))
            add(statePath + "/" + name, found);
    }
    FileHandle index;
    if (OpenOwnFolder(state.Get(), kIndexFolder, false, index) != 0)
        return copies;
    // This finds a copy made under another hard link. If "a" and "b" are one file saved as "a",
    // the copy beside it is named after "a" and a search for "b" misses it by name, but both share
    // this entry.
    const std::string name = IndexName(info.st_dev, info.st_ino);
    IndexEntry entry;
    if (!ReadIndexEntry(index.Get(), name, entry))
        return copies;
    // The inode may have gone to another file since: the entry counts only while the name saved
    // is still this file.
    struct stat saved {};
    if (::stat(entry.saved.c_str(), &saved) != 0 || saved.st_dev != info.st_dev ||
        saved.st_ino != info.st_ino)
        return copies;
    if (::lstat(entry.copy.c_str(), &found) == 0 && S_ISREG(found.st_mode))
        add(entry.copy, found);
    else if (errno == ENOENT)
        ::unlinkat(index.Get(), name.c_str(), 0);
    return copies;
}

bool RecoveryCopyHolds(const std::string& copy, std::string_view bytes) {
    const FileHandle file(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Comparing sizes first spares reading a copy that cannot match.
    if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != bytes.size())
        return false;
    std::string buffer(std::size_t{1} << 16, '\0');
    for (std::size_t offset = 0;;) {
        const long count = ReadSome(file.Get(), buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            return offset == bytes.size();
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
        // The file may change while it is read. If it grows, min keeps substr from throwing and
        // the shorter piece compares unequal; if it shrinks, the end comes with offset below the
        // size and the answer is false.
        if (bytes.substr(std::min(offset, bytes.size()), piece.size()) != piece)
            return false;
        offset += piece.size();
    }
}

void RemoveRecoveryCopies(const std::vector<std::string>& copies,
                          const struct stat& info) noexcept {
    // Copies go before the entry: if the process stops in between, the entry left points to
    // nothing, and a later search can drop it. A copy that cannot be unlinked is passed over.
    for (const std::string& copy : copies)
        ::unlink(copy.c_str());
    // Here info must describe the file as it was when the copies were made: after a replacement by
    // rename the path has a new inode, and the entry is under the old one.
    RemoveIndexEntry(info.st_dev, info.st_ino);
}

} // namespace xmldoc::detail
