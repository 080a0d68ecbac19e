#include "save/FileReplacement.h"

#include "load/ParseSupport.h"
#include "save/RecoveryCopy.h"
#include "save/SaveCheck.h"
#include "save/Serializer.h"
#include "shared/FileIO.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

[[noreturn]] void SaveFailed(const std::string& path, int errorCode) {
    if (errorCode == ECANCELED)
        throw EAbort("Saving \"" + path + "\" was cancelled");
    throw EOleException("Cannot save \"" + path + "\": " + SystemMessage(errorCode), errorCode);
}

// Pipes and devices would block or take bytes that no rename or recovery copy can keep safe.
[[noreturn]] void NotARegularFile(const std::string& path) {
    throw EOleException("Cannot save \"" + path +
                            "\": it is not a regular file (a named pipe, a socket or a device); "
                            "only regular files are saved",
                        EINVAL);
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

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file beside the target that replaces it in one rename. Where the system allows, it has no
// name until it is complete, so that a crash while writing leaves nothing behind.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target)
        : FFolder(FolderOf(target)), FTarget(target) {
        FFile = FileHandle(::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        FNameless = FFile.IsOpen() && ::access("/proc/self/fd", X_OK) == 0;
        if (FNameless)
            return;
        FName = TemporaryName() + "XXXXXX";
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

    // Names the complete file and renames it over the target; returns 0 or the errno.
    int Commit() {
        if (FNameless) {
            const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
            std::random_device random;
            for (int attempt = 0; FName.empty(); ++attempt) {
                const std::string candidate = TemporaryName() + std::to_string(random());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    FName = candidate;
                else if (errno != EEXIST || attempt > 100)
                    return errno;
            }
        }
        if (const int error = FFile.Close(); error != 0)
            return error;
        if (::rename(FName.c_str(), FTarget.c_str()) != 0)
            return errno;
        FName.clear();
        FileHandle folder(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.IsOpen())
            ::fsync(folder.Get());
        return 0;
    }

private:
    std::string TemporaryName() const {
        return FFolder + "/." + FTarget.substr(FTarget.rfind('/') + 1) + ".";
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

FileVersion ReplaceByRename(const DocumentState& doc, const std::string& path,
                            const std::string& target, const struct stat* old,
                            ReplacementFile& replacement, const TProgress& progress,
                            const FileVersion* expected) {
    const int fd = replacement.Fd();
    const std::uint64_t writtenHash = WriteAndCheck(doc, fd, path, progress, progress);
    if (old != nullptr) {
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            SaveFailed(path, errno);
        [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
    } else if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
        SaveFailed(path, errno);
    }
    if (::fsync(fd) != 0)
        SaveFailed(path, errno);
    struct stat complete {};
    if (::fstat(fd, &complete) != 0)
        SaveFailed(path, errno);
    // As late as can be, so that little time is left for another program to write before the
    // rename.
    if (expected != nullptr)
        CheckUnchangedOnDisk(*expected, doc.file.bytes, path, target);
    if (const int error = replacement.Commit(); error != 0)
        SaveFailed(path, error);
    return WrittenVersion(complete, target, writtenHash);
}

SaveStepHook& CurrentSaveStepHook() {
    static SaveStepHook hook;
    return hook;
}

void ReachStep(const char* step) {
    if (const SaveStepHook& hook = CurrentSaveStepHook(); hook)
        hook(step);
}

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

// Where a rename cannot be used: several hard links (a rename would part them) or a folder that
// takes no new file. The new bytes go whole into a recovery copy first, checked as saves are,
// flushed and named; only then is the file rewritten from it, and the copy removed once the
// file holds its bytes. A crash at any moment leaves the old file, the new one, or the new
// content whole in the copy.
FileVersion ReplaceInPlace(const DocumentState& doc, const std::string& path,
                           const std::string& target, const TProgress& progress,
                           const FileVersion* expected) {
    // Opened first, so that a file or file system that cannot be written leaves no copy.
    FileHandle file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        SaveFailed(path, errno);
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        SaveFailed(path, errno);
    if (!S_ISREG(opened.st_mode))
        NotARegularFile(path);
    const std::vector<std::string> earlierCopies = FindRecoveryCopies(target, opened);

    RecoveryCopy copy(path, target, opened);
    const TProgress writing = [&progress](TProgressPhase phase, std::uint64_t done,
                                          std::uint64_t total) {
        ReachStep("copy-writing");
        return !progress || progress(phase, done, total);
    };
    const std::uint64_t writtenHash = WriteAndCheck(doc, copy.Fd(), path, writing, progress);
    struct stat written {};
    if (::fstat(copy.Fd(), &written) != 0)
        SaveFailed(path, errno);
    ReachStep("copy-written");
    // As late as can be before the file is touched, and before the copy is named, so that a
    // refusal leaves no copy.
    if (expected != nullptr)
        CheckUnchangedOnDisk(*expected, doc.file.bytes, path, target);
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
        throw EOleException("Cannot save \"" + path + "\": " + SystemMessage(error) +
                                " while it was rewritten in place. The file may be incomplete; "
                                "the whole new content is in the recovery copy \"" +
                                copy.Path() + "\"",
                            error);
    }
    ReachStep("rewritten");
    struct stat info {};
    const int statError = ::fstat(file.Get(), &info) != 0 ? errno : 0;
    // The file holds the new bytes: no copy of it is needed any more, this one or earlier ones.
    RemoveRecoveryCopies(earlierCopies, opened);
    if (statError != 0)
        SaveFailed(path, statError);
    FileVersion version = VersionOf(info);
    version.writtenHash = writtenHash;
    return version;
}

} // namespace

void SetSaveStepHook(SaveStepHook hook) {
    CurrentSaveStepHook() = std::move(hook);
}

FileVersion SaveToFile(const DocumentState& doc, const std::string& path, const TProgress& progress,
                       const FileVersion* expected) {
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        SaveFailed(path, EISDIR);
    if (!exists && errno != ENOENT)
        SaveFailed(path, errno);
    if (exists && !S_ISREG(old.st_mode)) {
        // Where the document's own file stood, the change is what the user needs to hear of.
        if (expected != nullptr)
            CheckUnchangedOnDisk(*expected, doc.file.bytes, path, target);
        NotARegularFile(path);
    }
    if (exists && old.st_nlink > 1)
        return ReplaceInPlace(doc, path, target, progress, expected);

    ReplacementFile replacement(target);
    if (const int error = replacement.OpenError(); error != 0) {
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return ReplaceInPlace(doc, path, target, progress, expected);
        SaveFailed(path, error);
    }
    // Copies an interrupted save in place left; the file replaced whole makes them stale.
    const std::vector<std::string> earlierCopies =
        exists ? FindRecoveryCopies(target, old) : std::vector<std::string>();
    const FileVersion version = ReplaceByRename(doc, path, target, exists ? &old : nullptr,
                                                replacement, progress, expected);
    if (exists)
        RemoveRecoveryCopies(earlierCopies, old);
    return version;
}

} // namespace xmldoc::detail
