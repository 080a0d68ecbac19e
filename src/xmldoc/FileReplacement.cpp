/*
 * Saves a document tree to a file in such a way that the target is touched only after the new
 * bytes have proved readable. SaveToFile follows symbolic links, then picks one of two routes: a
 * new file beside the target that is renamed over it, or an overwrite of the target itself. Both
 * routes serialize the tree, load the result again and compare its summary with one computed from
 * the tree on another thread, then check that the target is still the expected version if one was
 * given. Each returns the version of the file just written. Failures leave as exceptions that name
 * the path the caller passed, not the link's target.
 */
#include "FileReplacement.h"

#include "FileIO.h"
#include "ParseSupport.h"
#include "Parser.h"
#include "Serializer.h"
#include "xmldoc/Errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <exception>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

// ECANCELED becomes EAbort, so a caller can tell a cancelled save from a failed one; any other
// code travels in the exception beside its message.
[[noreturn]] void SaveFailed(const std::string& path, int errorCode) {
    if (errorCode == ECANCELED)
        throw EAbort("Saving \"" + path + "\" was cancelled");
    throw EOleException("Cannot save \"" + path + "\": " + SystemMessage(errorCode), errorCode);
}

void SerializeInto(const DocumentState& doc, OutputSink& sink, const std::string& path) {
    try {
        Serialize(doc, sink);
    } catch (const EOleException&) {
        // An error recorded by the sink is the real cause, so it replaces the serializer's
        // exception with one that names the path. With no sink error the exception passes on
        // unchanged.
        if (sink.Error() != 0)
            SaveFailed(path, sink.Error());
        throw;
    }
}

// The tree's summary, made on a second core while the bytes are written and read back: on a
// large document the two take about as long as each other.
class SummaryBeside {
public:
    // The thread reads the tree without a lock, so the document must not change until Get or the
    // destructor has joined it.
    explicit SummaryBeside(const DocumentState& doc) : FDoc(doc) {
        try {
            FThread = std::thread([this] {
                try {
                    FSummary.emplace(SummarizeDocument(FDoc));
                } catch (...) {
                    // An exception that left the thread's function would end the program; it is
                    // kept here and raised again in Get, on the caller's thread.
                    FError = std::current_exception();
                }
            });
        } catch (const std::system_error&) { // no thread to be had: made when it is asked for
        }
    }
    SummaryBeside(const SummaryBeside&) = delete;
    SummaryBeside& operator=(const SummaryBeside&) = delete;
    // Destroying a joinable thread ends the program, so a save that fails before Get still waits
    // here for the summary to finish.
    ~SummaryBeside() {
        if (FThread.joinable())
            FThread.join();
    }

    const ContentSummary& Get() {
        // The join also makes the thread's writes to FSummary and FError visible here, so neither
        // needs a lock.
        if (FThread.joinable())
            FThread.join();
        if (FError)
            std::rethrow_exception(FError);
        if (!FSummary)
            FSummary.emplace(SummarizeDocument(FDoc));
        return *FSummary;
    }

private:
    const DocumentState& FDoc;
    std::optional<ContentSummary> FSummary;
    std::exception_ptr FError;
    std::thread FThread;
};

// The characters the saved file's attribute values may expand to, as for the tree's summary.
std::uint64_t ExpansionBudget(const DocumentState& doc) {
    return ExpansionLimit(doc.bytes.size());
}

// The saved bytes must load again with the content of the tree: read gives their summary.
template <typename Read>
void CheckReloads(const std::string& path, SummaryBeside& content, Read read) {
    std::string difference;
    try {
        // Reading back comes before Get, which may block: in this order the two summaries are made
        // side by side.
        const ContentSummary saved = read();
        difference = content.Get().FirstDifference(saved);
    } catch (const EDOMParseError& error) {
        throw EOleException("Cannot save \"" + path + "\": the document would not load again (" +
                                error.Reason() + ", line " + std::to_string(error.Line()) +
                                " of what would be written); the file was left as it was, and "
                                "the document keeps its changes",
                            DOM_E_NOT_RELOADABLE);
    }
    if (!difference.empty())
        throw EOleException(
            "Cannot save \"" + path +
                "\": the saved bytes would not load with the document's content: " + difference +
                "; the file was left as it was, and the document keeps its changes",
            DOM_E_NOT_RELOADABLE);
}

// Where the bytes go: the final target of a symbolic link, or the path itself.
std::string ResolveTarget(const std::string& path) {
    std::string resolved = path;
    // The bound ends a loop of links. A link to a missing file resolves to that missing name, so
    // the save creates the file there and keeps the link.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return resolved;
        std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size() - 1);
        if (length < 0)
            return resolved;
        std::string next(link.data(), static_cast<std::size_t>(length));
        if (!next.starts_with('/')) {
            const auto slash = resolved.rfind('/');
            if (slash != std::string::npos)
                next = resolved.substr(0, slash + 1) + next;
        }
        resolved = next;
    }
    return resolved;
}

// "c.xml" gives ".", "/c.xml" gives "/" and "/a/c.xml" gives "/a".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    // The mask can be read only by setting another, so the old one is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file beside the target that replaces it in one rename. Where the system allows, it has no
// name until it is complete, so that a crash while writing leaves nothing behind.
class ReplacementFile {
public:
    // The file is made in the target's own folder because a rename cannot cross file systems. The
    // nameless kind is used only if /proc/self/fd can be reached, since Commit needs that path to
    // give it a name; otherwise a named temporary file takes its place.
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
            // No file was created, so the destructor must find no name to remove.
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
            // linkat never replaces an existing file, so a name already taken gives EEXIST and
            // another random one is tried; any other error ends the save at once.
            for (int attempt = 0; FName.empty(); ++attempt) {
                const std::string candidate = TemporaryName() + std::to_string(random());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    FName = candidate;
                else if (errno != EEXIST || attempt > 100)
                    return errno;
            }
        }
        // A close can report a late write error; it is checked while the target is still the old
        // file.
        if (const int error = FFile.Close(); error != 0)
            return error;
        if (::rename(FName.c_str(), FTarget.c_str()) != 0)
            return errno;
        FName.clear();
        // Syncing the folder makes the rename itself last through a crash. Its result is not
        // reported, as the target has already been replaced.
        FileHandle folder(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.IsOpen())
            ::fsync(folder.Get());
        return 0;
    }

private:
    std::string TemporaryName() const {
        // For "/a/doc.xml" this gives "/a/.doc.xml."; without a slash, rfind's npos plus one wraps
        // to 0 and the whole name is taken.
        return FFolder + "/." + FTarget.substr(FTarget.rfind('/') + 1) + ".";
    }

    std::string FFolder;
    std::string FTarget;
    std::string FName; // empty while the file has no name
    FileHandle FFile;
    bool FNameless = false;
    int FOpenError = 0;
};

FileVersion ReplaceByRename(const DocumentState& doc, const std::string& path,
                            const std::string& target, const struct stat* old,
                            ReplacementFile& replacement, const TProgress& progress,
                            const FileVersion* expected) {
    const int fd = replacement.Fd();
    SummaryBeside content(doc);
    OutputSink sink(fd, progress);
    SerializeInto(doc, sink, path);
    const ReadProgress checking = [&progress](std::uint64_t done, std::uint64_t total) {
        return !progress || progress(TProgressPhase::Checking, done, total);
    };
    CheckReloads(path, content, [&] {
        return SummarizeSavedFromStart(fd, path, ExpansionBudget(doc), checking);
    });
    // The temporary file starts with owner-only access, so the old file's mode is copied to it. A
    // new file gets the usual default, with the mask applied by hand because fchmod ignores it:
    // 0666 with mask 022 gives 0644. A refused change of owner is tolerated, since ordinary users
    // may not give files away.
    if (old != nullptr) {
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            SaveFailed(path, errno);
        [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
    } else if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
        SaveFailed(path, errno);
    }
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        SaveFailed(path, errno);
    // Taken before Commit, which closes the descriptor.
    struct stat complete {};
    if (::fstat(fd, &complete) != 0)
        SaveFailed(path, errno);
    // As late as can be, so that little time is left for another program to write before the
    // rename.
    if (expected != nullptr)
        CheckUnchangedOnDisk(*expected, doc.bytes, path, target);
    if (const int error = replacement.Commit(); error != 0)
        SaveFailed(path, error);
    return WrittenVersion(complete, target, sink.WrittenHash());
}

// For files a rename would change (several hard links) or folders that take no new file.
FileVersion ReplaceInPlace(const DocumentState& doc, const std::string& path,
                           const std::string& target, const FileVersion* expected) {
    SummaryBeside content(doc);
    // The whole output is held in memory, because there is no second file to check before the
    // target is overwritten.
    std::string bytes;
    OutputSink sink(bytes);
    SerializeInto(doc, sink, path);
    CheckReloads(path, content,
                 [&] { return SummarizeSaved(std::string_view(bytes), ExpansionBudget(doc)); });
    if (expected != nullptr)
        CheckUnchangedOnDisk(*expected, doc.bytes, path, target);
    // O_TRUNC discards the old content, so the reload check and the check for outside changes both
    // come before this line.
    FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.IsOpen())
        SaveFailed(path, errno);
    if (const int error = WriteAll(file.Get(), bytes); error != 0)
        SaveFailed(path, error);
    if (::fsync(file.Get()) != 0)
        SaveFailed(path, errno);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        SaveFailed(path, errno);
    if (const int error = file.Close(); error != 0)
        SaveFailed(path, error);
    FileVersion version = VersionOf(info);
    ContentHash hash;
    hash.Add(bytes);
    version.writtenHash = hash.Value();
    return version;
}

} // namespace

FileVersion SaveToFile(const DocumentState& doc, const std::string& path, const TProgress& progress,
                       const FileVersion* expected) {
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        SaveFailed(path, EISDIR);
    // Only a missing file may go on as a new one; any other stat failure, such as a folder that
    // cannot be searched, stops the save.
    if (!exists && errno != ENOENT)
        SaveFailed(path, errno);
    // A rename would put a plain file in place of a device or pipe, and would part this name from
    // its other hard links.
    if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1))
        return ReplaceInPlace(doc, path, target, expected);

    ReplacementFile replacement(target);
    if (const int error = replacement.OpenError(); error != 0) {
        // A folder may refuse new files while an existing file in it can still be written. Other
        // errors, such as a full disk, are raised instead.
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return ReplaceInPlace(doc, path, target, expected);
        SaveFailed(path, error);
    }
    return ReplaceByRename(doc, path, target, exists ? &old : nullptr, replacement, progress,
                           expected);
}

} // namespace xmldoc::detail
