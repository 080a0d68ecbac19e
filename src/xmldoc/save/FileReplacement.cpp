#include "save/FileReplacement.h"

#include "load/Source.h"
#include "save/Metadata.h"
#include "save/RecoveryCopy.h"
#include "save/SaveCheck.h"
#include "save/Serializer.h"
#include "shared/FileIO.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

// How the file a save replaces is opened to be locked and to have its metadata read.
constexpr int kOldFileFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// How a file rewritten in place is opened: for writing, which also locks it.
constexpr int kRewriteFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Rounds of a save that found the file replaced by another one while it waited or wrote.
constexpr int kMostRounds = 5;

[[noreturn]] void SaveFailed(const std::string& path, int errorCode) {
    if (errorCode == ECANCELED)
        throw EAbort("Saving " + QuotedName(path) + " was cancelled");
    throw EOleException("Cannot save " + QuotedName(path) + ": " + SystemMessage(errorCode),
                        errorCode);
}

// Pipes and devices would block or take bytes that no rename or recovery copy can keep safe.
[[noreturn]] void NotARegularFile(const std::string& path) {
    throw EOleException("Cannot save " + QuotedName(path) +
                            ": it is not a regular file (a named pipe, a socket or a device); "
                            "only regular files are saved",
                        EINVAL);
}

bool SameFile(const struct stat& one, const struct stat& other) noexcept {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The process's umask, read without changing it: setting it to learn it would give a file
// another thread creates meanwhile a mask of 0.
mode_t CurrentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0); // a kernel without the field (before 4.7)
    ::umask(mask);
    return mask;
}

std::chrono::milliseconds& LockWait() {
    static std::chrono::milliseconds wait = kSaveLockWait;
    return wait;
}

std::string Duration(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0)
        return std::to_string(wait.count() / 1000) + " seconds";
    return std::to_string(wait.count()) + " ms";
}

// Takes the lock on fd, waiting while another save holds it: progress hears of the wait and may
// cancel it; after the bound the save is refused. A file system without locks lets the save go
// on unlocked, as every save went before.
void WaitForLock(const std::string& path, int fd, const TProgress& progress) {
    const auto waiting = [&progress](std::chrono::milliseconds waited) {
        return !progress ||
               progress(TProgressPhase::Waiting, static_cast<std::uint64_t>(waited.count()),
                        static_cast<std::uint64_t>(LockWait().count()));
    };
    const int error = WaitForFileLock(fd, LOCK_EX, LockWait(), waiting);
    if (error == ECANCELED)
        SaveFailed(path, ECANCELED);
    if (error == EWOULDBLOCK)
        throw EOleException("Cannot save " + QuotedName(path) +
                                ": another save of it is still under way after " +
                                Duration(LockWait()) +
                                "; the file is as that save leaves it: save again once it is done",
                            EWOULDBLOCK);
}

enum class Lock { Held, Gone };

// Takes the save lock of the file at target: file (open, or opened with flags where it is not) is
// locked, then checked to be still the file at target; where a rename replaced it meanwhile, the
// lock of the file that took its place is taken instead. Gone: no file is at target any more.
// The lock goes when file is closed.
Lock LockSavedFile(const std::string& path, const std::string& target, int flags, FileHandle& file,
                   const TProgress& progress) {
    for (;;) {
        if (!file.IsOpen()) {
            file = FileHandle(::open(target.c_str(), flags));
            if (!file.IsOpen()) {
                if (errno == ENOENT)
                    return Lock::Gone;
                SaveFailed(path, errno);
            }
        }
        WaitForLock(path, file.Get(), progress);
        struct stat locked {};
        struct stat named {};
        if (::fstat(file.Get(), &locked) != 0)
            SaveFailed(path, errno);
        if (::stat(target.c_str(), &named) != 0) {
            if (errno != ENOENT)
                SaveFailed(path, errno);
            file = FileHandle();
            return Lock::Gone;
        }
        if (SameFile(locked, named))
            return Lock::Held;
        file = FileHandle();
    }
}

void SerializeInto(const DocumentState& doc, OutputSink& sink, const std::string& path) {
    try {
        Serialize(doc, sink);
    } catch (const EOleException&) {
        if (sink.Error() != 0)
            SaveFailed(path, sink.Error());
        throw;
    }
}

// A file beside the target that replaces it in one rename. Where the system allows, it has no
// name until it is complete, so that a crash while writing leaves nothing behind. Its names stay
// within the longest a folder takes, however long the target's is.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target)
        : FFolder(FolderOf(target)), FTarget(target) {
        FFile = FileHandle(::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        FNameless = FFile.IsOpen() && ::access("/proc/self/fd", X_OK) == 0;
        if (FNameless)
            return;
        FName = TemporaryName("XXXXXX");
        FFile = FileHandle(::mkostemp(FName.data(), O_CLOEXEC));
        if (!FFile.IsOpen()) {
            FOpenError = errno;
            FName.clear();
        }
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() {
        if (!FName.empty())
            ::unlink(FName.c_str());
    }

    int OpenError() const noexcept { return FOpenError; }
    int Fd() const noexcept { return FFile.Get(); }
    // Where the old file is after Exchange.
    const std::string& Name() const noexcept { return FName; }

    // Puts the complete file at the target where nothing is there, never over a file that
    // appeared meanwhile (EEXIST then), and closes it; returns 0 or the errno.
    int LinkNew() {
        if (FNameless) {
            const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, FTarget.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return errno;
            // Flushed before, and now at the target whole: a failing close loses nothing.
            FFile.Close();
            return 0;
        }
        if (const int error = FFile.Close(); error != 0)
            return error;
        if (::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE) ==
            0) {
            FName.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system that cannot refuse to replace in a rename: a link refuses, where links
        // are made.
        return ::link(FName.c_str(), FTarget.c_str()) == 0 ? 0 : errno;
    }

    // Names the complete file beside the target and closes it; returns 0 or the errno.
    int NameBeside() {
        if (FNameless) {
            const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
            std::random_device random;
            for (int attempt = 0; FName.empty(); ++attempt) {
                const std::string candidate = TemporaryName(std::to_string(random()));
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    FName = candidate;
                else if (errno != EEXIST || attempt > 100)
                    return errno;
            }
        }
        return FFile.Close();
    }

    // Renames the named file over the target; returns 0 or the errno.
    int RenameOver() {
        if (::rename(FName.c_str(), FTarget.c_str()) != 0)
            return errno;
        FName.clear();
        return 0;
    }

    // Swaps the named file and the target in one step, so that the old file can still be looked
    // at, and put back; returns 0, or the errno (EINVAL where the file system cannot swap).
    int Exchange() {
        if (::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_EXCHANGE) != 0)
            return errno;
        return 0;
    }
    // After Exchange: the old file back at the target, and true; false where it cannot be, and
    // the old file stays beside, under Name(), rather than be lost.
    bool PutBack() noexcept {
        return ::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_EXCHANGE) ==
               0;
    }
    // After Exchange: the old file stays where it is, beside.
    void KeepOld() noexcept { FName.clear(); }
    // After Exchange: the old file is of no more use.
    void DropOld() noexcept {
        ::unlink(FName.c_str());
        FName.clear();
    }

    void SyncFolder() const noexcept {
        FileHandle folder(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.IsOpen())
            ::fsync(folder.Get());
    }

private:
    std::string TemporaryName(const std::string& unique) const {
        return FFolder + "/" + NameWithin("." + BaseNameOf(FTarget), "." + unique);
    }

    std::string FFolder;
    std::string FTarget;
    std::string FName; // empty while the file has no name
    FileHandle FFile;
    bool FNameless = false;
    int FOpenError = 0;
};

// The first two steps of every save, whatever replaces the file afterwards: the document
// serialised into fd, then read back from it and compared with the document. Returns the hash of
// the bytes written.
std::uint64_t WriteAndCheck(const DocumentState& doc, int fd, const std::string& path,
                            const TProgress& writing, const TProgress& progress) {
    SummaryBeside content(doc);
    OutputSink sink(fd, writing);
    SerializeInto(doc, sink, path);
    const ReadProgress checking = [&progress](std::uint64_t done, std::uint64_t total) {
        return !progress || progress(TProgressPhase::Checking, done, total);
    };
    CheckReloads(doc, content, fd, path, checking);
    return sink.WrittenHash();
}

// What a save's way of replacing the file ended in: done, or the other way is needed (a
// rename would lose what the file system keeps about the file, or cannot be made there), or the
// save starts again (another file took the name while it was saved).
enum class Next { Done, InPlace, Again };

// Space for the new bytes, reserved without changing the file, so that a full disk is found
// before anything is touched or named; returns 0 or the errno. A file system that cannot
// reserve space says so through the writes instead.
int ReserveSpace(int file, std::uint64_t size) {
    if (size > 0 && ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return errno;
    return 0;
}

// The bytes of the copy into the file, from its start, in pieces: the whole file is never held
// in memory; the file is cut to length only once the new bytes are in. Progress is reported but
// cannot cancel: the file is no longer what it was.
int CopyIntoFile(int copy, int file, std::uint64_t size, const TProgress& progress, bool& touched) {
    touched = false;
    std::string buffer(std::min<std::uint64_t>(size, std::uint64_t{1} << 20), '\0');
    for (std::uint64_t done = 0; done < size;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const ssize_t count = ::pread(copy, buffer.data(), wanted, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        touched = true;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
        for (std::uint64_t at = done; at < done + piece.size();) {
            const std::string_view rest = piece.substr(static_cast<std::size_t>(at - done));
            const ssize_t written =
                ::pwrite(file, rest.data(), rest.size(), static_cast<off_t>(at));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            at += static_cast<std::uint64_t>(written);
        }
        done += piece.size();
        if (progress)
            progress(TProgressPhase::Rewriting, done, size);
        ReachStep("rewriting");
    }
    touched = true;
    if (::ftruncate(file, static_cast<off_t>(size)) != 0 || ::fsync(file) != 0)
        return errno;
    return 0;
}

Next ReplaceByRename(const SaveContent& content, const std::string& path, const std::string& target,
                     bool exists, const TProgress& progress, const FileVersion* expected,
                     FileVersion& version) {
    ReplacementFile replacement(target);
    if (const int error = replacement.OpenError(); error != 0) {
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return Next::InPlace;
        SaveFailed(path, error);
    }
    const int fd = replacement.Fd();
    // The old file, held open: its metadata goes to the new one, and it carries the lock.
    FileHandle old;
    struct stat oldInfo {};
    if (exists) {
        old = FileHandle(::open(target.c_str(), kOldFileFlags));
        if (!old.IsOpen())
            return errno == ENOENT ? Next::Again : Next::InPlace;
        if (::fstat(old.Get(), &oldInfo) != 0)
            SaveFailed(path, errno);
        if (!S_ISREG(oldInfo.st_mode))
            return Next::Again;
        if (oldInfo.st_nlink > 1)
            return Next::InPlace;
    }
    const std::uint64_t writtenHash = content.write(fd, progress, progress);
    if (exists && !CopyMetadata(old.Get(), oldInfo, fd))
        return Next::InPlace;
    if (!exists && ::fchmod(fd, 0666 & ~CurrentUmask()) != 0)
        SaveFailed(path, errno);
    if (::fsync(fd) != 0)
        SaveFailed(path, errno);
    struct stat complete {};
    if (::fstat(fd, &complete) != 0)
        SaveFailed(path, errno);
    ReachStep("written");

    // From here until the file is replaced, no other save of it runs.
    std::vector<std::string> earlierCopies;
    struct stat checked {};
    if (exists) {
        ReachStep("locking");
        const struct stat opened = oldInfo;
        if (LockSavedFile(path, target, kOldFileFlags, old, progress) == Lock::Gone)
            return Next::Again;
        if (::fstat(old.Get(), &oldInfo) != 0)
            SaveFailed(path, errno);
        if (!SameFile(opened, oldInfo) || oldInfo.st_nlink > 1) {
            // Replaced, or given another name, while this save waited: the change is what the
            // user needs to hear of; without it, the save starts again with that file.
            if (expected != nullptr)
                CheckUnchangedOnDisk(*expected, content.loadedBytes, path, target);
            return Next::Again;
        }
        ReachStep("locked");
        // Copies an interrupted save in place left; the file replaced whole makes them stale.
        earlierCopies = FindRecoveryCopies(target, oldInfo);
        // Taken before the check, so that a write landing after it differs from what was
        // checked and is found once the file is swapped.
        if (::fstat(old.Get(), &checked) != 0)
            SaveFailed(path, errno);
        // As late as can be, so that little time is left for a program that takes no lock to
        // write before the rename.
        if (expected != nullptr)
            CheckUnchangedOnDisk(*expected, content.loadedBytes, path, target);
        ReachStep("compared");
    }

    int error = 0;
    bool exchanged = false;
    if (!exists) {
        error = replacement.LinkNew();
        if (error == EEXIST && content.refuseAppeared)
            throw EOleException("Cannot save " + QuotedName(path) +
                                    ": another program created it meanwhile; it is left as it is",
                                EEXIST);
        if (error == EEXIST)
            return Next::Again; // and is compared with the document's file
    } else if ((error = replacement.NameBeside()) == 0) {
        ReachStep("checked");
        if (expected != nullptr) {
            error = replacement.Exchange();
            exchanged = error == 0;
            if (error == EINVAL || error == ENOSYS)
                error = replacement.RenameOver();
        } else {
            error = replacement.RenameOver();
        }
    }
    if (exists && (error == EBUSY || error == EXDEV))
        return Next::InPlace; // a file bind-mounted there, or another file system's
    if (error != 0)
        SaveFailed(path, error);
    if (exchanged) {
        // The old file is beside now: a program that took no lock and wrote to it, or renamed
        // another file over it, since the check gets its file back.
        struct stat moved {};
        struct stat after {};
        const bool unchanged = ::stat(replacement.Name().c_str(), &moved) == 0 &&
                               SameFile(moved, checked) && ::fstat(old.Get(), &after) == 0 &&
                               after.st_size == checked.st_size &&
                               after.st_mtim.tv_sec == checked.st_mtim.tv_sec &&
                               after.st_mtim.tv_nsec == checked.st_mtim.tv_nsec;
        if (!unchanged) {
            if (replacement.PutBack())
                ChangedOnDisk(path);
            const std::string theirs = replacement.Name();
            replacement.KeepOld();
            throw EOleException(
                "Cannot save " + QuotedName(path) +
                    ": another program changed it while it was saved, and its version could not "
                    "be put back: the file holds this save, the other program's version is " +
                    QuotedName(theirs),
                DOM_E_CHANGED_ON_DISK);
        }
        replacement.DropOld();
    }
    replacement.SyncFolder();
    ReachStep("replaced");
    if (exists)
        RemoveRecoveryCopies(earlierCopies, oldInfo);
    version = WrittenVersion(complete, target, writtenHash);
    return Next::Done;
}

// Where a rename cannot be used: several hard links (a rename would part them), a folder that
// takes no new file, metadata a new file cannot be given, a file mounted there. The new bytes go
// whole into a recovery copy first, checked as saves are, flushed and named; only then is the
// file rewritten from it, and the copy removed once the file holds its bytes. A crash at any
// moment leaves the old file, the new one, or the new content whole in the copy.
Next ReplaceInPlace(const SaveContent& content, const std::string& path, const std::string& target,
                    const TProgress& progress, const FileVersion* expected, FileVersion& version) {
    // Opened first, so that a file or file system that cannot be written leaves no copy.
    FileHandle file(::open(target.c_str(), kRewriteFlags));
    if (!file.IsOpen())
        SaveFailed(path, errno);
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        SaveFailed(path, errno);
    if (!S_ISREG(opened.st_mode))
        NotARegularFile(path);

    RecoveryCopy copy(path, target, opened);
    const TProgress writing = [&progress](TProgressPhase phase, std::uint64_t done,
                                          std::uint64_t total) {
        ReachStep("copy-writing");
        return !progress || progress(phase, done, total);
    };
    const std::uint64_t writtenHash = content.write(copy.Fd(), writing, progress);
    struct stat written {};
    if (::fstat(copy.Fd(), &written) != 0)
        SaveFailed(path, errno);
    ReachStep("copy-written");

    // From here until the copy is removed, no other save of the file runs: the copy and its
    // index entry are this save's alone.
    ReachStep("locking");
    if (LockSavedFile(path, target, kRewriteFlags, file, progress) == Lock::Gone)
        return Next::Again;
    struct stat locked {};
    if (::fstat(file.Get(), &locked) != 0)
        SaveFailed(path, errno);
    if (!SameFile(locked, opened)) {
        if (expected != nullptr)
            CheckUnchangedOnDisk(*expected, content.loadedBytes, path, target);
        return Next::Again;
    }
    ReachStep("locked");
    const std::vector<std::string> earlierCopies = FindRecoveryCopies(target, opened);
    // As late as can be before the file is touched, and before the copy is named, so that a
    // refusal leaves no copy.
    if (expected != nullptr)
        CheckUnchangedOnDisk(*expected, content.loadedBytes, path, target);
    const auto size = static_cast<std::uint64_t>(written.st_size);
    // Before the copy is named: naming it replaces an earlier copy of the file, whose content a
    // refusal here would otherwise take with it.
    if (const int error = ReserveSpace(file.Get(), size); error != 0)
        SaveFailed(path, error);
    if (const int error = copy.Commit(); error != 0)
        SaveFailed(path, error);
    ReachStep("copy-named");

    bool touched = false;
    if (const int error = CopyIntoFile(copy.Fd(), file.Get(), size, progress, touched);
        error != 0) {
        if (!touched)
            SaveFailed(path, error);
        copy.Keep();
        throw EOleException("Cannot save " + QuotedName(path) + ": " + SystemMessage(error) +
                                " while it was rewritten in place. The file may be incomplete; "
                                "the whole new content is in the recovery copy " +
                                QuotedName(copy.Path()),
                            error);
    }
    ReachStep("rewritten");
    struct stat info {};
    int statError = ::fstat(file.Get(), &info) != 0 ? errno : 0;
    // A write by a user without the right to keep them clears setuid and setgid: its owner may
    // set them again.
    if (statError == 0 && (info.st_mode & 07777) != (opened.st_mode & 07777) &&
        ::fchmod(file.Get(), opened.st_mode & 07777) == 0)
        statError = ::fstat(file.Get(), &info) != 0 ? errno : 0;
    // The file holds the new bytes: no copy of it is needed any more, this one or earlier ones.
    RemoveRecoveryCopies(earlierCopies, opened);
    if (statError != 0)
        SaveFailed(path, statError);
    version = VersionOf(info);
    version.writtenHash = writtenHash;
    return Next::Done;
}

} // namespace


void SetSaveLockWait(std::chrono::milliseconds wait) {
    LockWait() = wait;
}

FileVersion SaveToTarget(const SaveContent& content, const std::string& path,
                         const TProgress& progress, const FileVersion* expected) {
    const std::string target = ResolveTarget(path);
    for (int round = 0; round < kMostRounds; ++round) {
        struct stat old {};
        const bool exists = ::stat(target.c_str(), &old) == 0;
        if (exists && S_ISDIR(old.st_mode))
            SaveFailed(path, EISDIR);
        if (!exists && errno != ENOENT)
            SaveFailed(path, errno);
        if (exists && !S_ISREG(old.st_mode)) {
            // Where the document's own file stood, the change is what the user needs to hear of.
            if (expected != nullptr)
                CheckUnchangedOnDisk(*expected, content.loadedBytes, path, target);
            NotARegularFile(path);
        }
        FileVersion version;
        Next next = exists && old.st_nlink > 1 ? Next::InPlace
                                               : ReplaceByRename(content, path, target, exists,
                                                                 progress, expected, version);
        if (next == Next::InPlace)
            next = ReplaceInPlace(content, path, target, progress, expected, version);
        if (next == Next::Done)
            return version;
    }
    throw EOleException("Cannot save " + QuotedName(path) +
                            ": other programs kept replacing it while it was saved; save again",
                        EBUSY);
}

FileVersion SaveToFile(const DocumentState& doc, const std::string& path, const TProgress& progress,
                       const FileVersion* expected) {
    SaveContent content;
    content.write = [&doc, &path](int fd, const TProgress& writing, const TProgress& checking) {
        return WriteAndCheck(doc, fd, path, writing, checking);
    };
    content.loadedBytes = doc.file.bytes;
    return SaveToTarget(content, path, progress, expected);
}

} // namespace xmldoc::detail
