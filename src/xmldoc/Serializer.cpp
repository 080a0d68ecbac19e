/*
 * Turns a libxml2 tree into XML text or canonical XML, and puts the text into a file. Plain output
 * runs through Serialize into an OutputSink, which fills a string or writes to a descriptor. A
 * save follows symbolic links first, then normally writes a second file in the target's folder,
 * parses it again and renames it over the target. A target that must keep its inode, or whose
 * folder refuses new files, is instead rewritten in place from checked bytes. System failures
 * travel as errno values until SaveFailed turns them into exceptions.
 */
#include "Serializer.h"

#include "DocumentState.h"
#include "FileIO.h"
#include "Parser.h"
#include "xmldoc/Errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <libxml/c14n.h>
#include <libxml/xmlsave.h>
#include <memory>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

// Collects libxml2's output in a large buffer and hands it on in big writes.
class OutputSink {
public:
    // Keeps just the address of progress, so the callback must outlive the sink.
    OutputSink(int fd, const TProgress& progress) : FFd(fd), FProgress(&progress) {
        FBuffer.reserve(kBufferSize);
    }
    explicit OutputSink(std::string& memory) : FMemory(&memory) {}

    // libxml2 calls this for its output. Returns the length taken, or -1 to make the save fail,
    // with the reason left in FError.
    static int Write(void* context, const char* bytes, int length) {
        auto& self = *static_cast<OutputSink*>(context);
        const std::string_view chunk(bytes, static_cast<std::size_t>(length));
        if (self.FMemory != nullptr) {
            self.FMemory->append(chunk);
            return length;
        }
        // Flushing first keeps FBuffer within its reserved size: with 1,048,000 bytes held, a
        // chunk of 1,000 would pass the limit of 1,048,576, so the held bytes go out and the chunk
        // starts the buffer anew.
        if (self.FBuffer.size() + chunk.size() > kBufferSize && !self.Flush())
            return -1;
        // FBuffer is empty at this point, since a chunk this large has flushed whatever was held;
        // writing it directly therefore keeps the bytes in order.
        if (chunk.size() >= kBufferSize) {
            if ((self.FError = WriteAll(self.FFd, chunk)) != 0)
                return -1;
            self.FWritten += chunk.size();
        } else {
            self.FBuffer.append(chunk);
        }
        return length;
    }
    // Leaves the descriptor open, because the caller still has to read the file back, sync it and
    // close it.
    static int Close(void*) { return 0; }

    // Has to be called once more after Serialize, as the tail of the output is still in FBuffer.
    // The first error sticks: later flushes write nothing and return false. A progress callback
    // that returns false is recorded as ECANCELED.
    bool Flush() {
        if (FError == 0 && !FBuffer.empty())
            FError = WriteAll(FFd, FBuffer);
        FWritten += FBuffer.size();
        FBuffer.clear();
        if (FError == 0 && FProgress != nullptr && *FProgress &&
            !(*FProgress)(TProgressPhase::Writing, FWritten, 0))
            FError = ECANCELED;
        return FError == 0;
    }
    int Error() const noexcept { return FError; }

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    int FFd = -1;
    std::string* FMemory = nullptr;
    std::string FBuffer;
    int FError = 0;
    const TProgress* FProgress = nullptr;
    std::uint64_t FWritten = 0;
};

// Serialises into the sink in the document's own encoding, or in the one given; returns false
// when libxml2 failed (the sink holds any errno).
bool Serialize(xmlDocPtr doc, OutputSink& sink, const char* encoding = nullptr) {
    if (encoding == nullptr)
        encoding = doc->encoding != nullptr ? AsChars(doc->encoding) : "UTF-8";
    xmlSaveCtxtPtr save = xmlSaveToIO(&OutputSink::Write, &OutputSink::Close, &sink, encoding, 0);
    if (save == nullptr)
        return false;
    const long written = xmlSaveDoc(save, doc);
    // Closing pushes out what libxml2 still buffers and frees the context, so it runs even after a
    // failed save and its result counts as well.
    const int closed = xmlSaveClose(save);
    return written >= 0 && closed >= 0;
}

// A cancelled save differs from a failed one by its exception type; the failed one carries the
// errno as its code.
[[noreturn]] void SaveFailed(const std::string& path, int errorCode) {
    if (errorCode == ECANCELED)
        throw EAbort("Saving \"" + path + "\" was cancelled");
    throw EOleException("Cannot save \"" + path + "\": " + SystemMessage(errorCode), errorCode);
}

// Turns a parse error met while checking into a save error; any other exception passes through
// unchanged.
template <typename Check> void CheckReloads(const std::string& path, Check check) {
    try {
        check();
    } catch (const EDOMParseError& error) {
        throw EOleException("Cannot save \"" + path + "\": the document would not load again (" +
                                error.Reason() + ")",
                            DOM_E_NOT_RELOADABLE);
    }
}

// Where the bytes go: the final target of a symbolic link, or the path itself.
std::string ResolveTarget(const std::string& path) {
    // Links are followed by hand because a rename over a link would replace the link itself, and
    // because the last link may name a file that does not exist yet. A loop of links ends after 40
    // hops, and the stat in SaveToFile then fails on it.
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
        // A relative link counts from the folder of the link, not from the working directory:
        // /d/a.xml pointing to b.xml gives /d/b.xml.
        if (!next.starts_with('/')) {
            const auto slash = resolved.rfind('/');
            if (slash != std::string::npos)
                next = resolved.substr(0, slash + 1) + next;
        }
        resolved = next;
    }
    return resolved;
}

// Gives "." for a.xml, "/" for /a.xml and "/d" for /d/a.xml.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    // The mask can be read only by setting it, so the old value is put back at once.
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
        // O_RDWR, because the finished file is read back through this same descriptor. The mode
        // stays 0600 until ReplaceByRename sets the final one.
        FFile = FileHandle(::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        // Commit names the file through /proc/self/fd; where that is not reachable, the named
        // temporary file below is used instead.
        FNameless = FFile.IsOpen() && ::access("/proc/self/fd", X_OK) == 0;
        if (FNameless)
            return;
        FName = TemporaryName() + "XXXXXX";
        FFile = FileHandle(::mkostemp(FName.data(), O_CLOEXEC));
        if (!FFile.IsOpen()) {
            FOpenError = errno;
            // No file was made, so the destructor must find no name to unlink.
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
        // A rename needs a name to start from, and linkat does not overwrite, so the file first
        // gets a temporary name. A clash draws another random number; the 102nd clash gives up
        // with EEXIST.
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
        // The temporary name is gone after the rename, and the destructor must not try to remove
        // it.
        FName.clear();
        // Syncing the folder makes the rename itself last through a crash. The target is already
        // replaced by now, so a failure here is not reported.
        FileHandle folder(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.IsOpen())
            ::fsync(folder.Get());
        return 0;
    }

private:
    std::string TemporaryName() const {
        // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole target is used:
        // a.xml yields "./.a.xml." before the suffix.
        return FFolder + "/." + FTarget.substr(FTarget.rfind('/') + 1) + ".";
    }

    std::string FFolder;
    std::string FTarget;
    std::string FName; // empty while the file has no name
    FileHandle FFile;
    bool FNameless = false;
    int FOpenError = 0;
};

void ReplaceByRename(xmlDocPtr doc, const std::string& path, const struct stat* old,
                     ReplacementFile& replacement, const TProgress& progress) {
    const int fd = replacement.Fd();
    OutputSink sink(fd, progress);
    // A sink error of 0 means that libxml2 failed by itself, which is reported as EIO.
    if (!Serialize(doc, sink) || !sink.Flush())
        SaveFailed(path, sink.Error() != 0 ? sink.Error() : EIO);
    const ReadProgress checking = [&progress](std::uint64_t done, std::uint64_t total) {
        return !progress || progress(TProgressPhase::Checking, done, total);
    };
    CheckReloads(path, [&] { CheckParsesFromStart(fd, path, checking); });
    if (old != nullptr) {
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            SaveFailed(path, errno);
        // Giving a file to another owner usually needs privileges, so a refusal does not fail the
        // save.
        [[maybe_unused]] const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
    } else if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
        SaveFailed(path, errno);
    }
    // The data has to reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        SaveFailed(path, errno);
    if (const int error = replacement.Commit(); error != 0)
        SaveFailed(path, error);
}

// For files a rename would change (several hard links) or folders that take no new file.
void ReplaceInPlace(xmlDocPtr doc, const std::string& path, const std::string& target) {
    // Serialised and checked in memory first, because opening with O_TRUNC discards the old
    // content.
    const std::string bytes = SerializeToString(doc);
    CheckReloads(path, [&] { CheckParses(std::string_view(bytes)); });
    FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.IsOpen())
        SaveFailed(path, errno);
    if (const int error = WriteAll(file.Get(), bytes); error != 0)
        SaveFailed(path, error);
    if (::fsync(file.Get()) != 0)
        SaveFailed(path, errno);
    if (const int error = file.Close(); error != 0)
        SaveFailed(path, error);
}

} // namespace

std::string SerializeToString(xmlDocPtr doc, const char* encoding) {
    std::string bytes;
    OutputSink sink(bytes);
    if (!Serialize(doc, sink, encoding))
        throw EOleException("The document could not be serialised", EIO);
    return bytes;
}

void SaveToFile(xmlDocPtr doc, const std::string& path, const TProgress& progress) {
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        SaveFailed(path, EISDIR);
    if (!exists && errno != ENOENT)
        SaveFailed(path, errno);
    // A rename would put a plain file where a device or pipe was, and would part a hard-linked
    // name from its other names.
    if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1)) {
        ReplaceInPlace(doc, path, target);
        return;
    }

    ReplacementFile replacement(target);
    if (const int error = replacement.OpenError(); error != 0) {
        // An existing file can still be rewritten when its folder takes no new entry; a file that
        // does not exist yet cannot be made there, so that case fails.
        if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
            ReplaceInPlace(doc, path, target);
            return;
        }
        SaveFailed(path, error);
    }
    ReplaceByRename(doc, path, exists ? &old : nullptr, replacement, progress);
}

namespace {

std::optional<std::string> C14N(xmlDocPtr doc) {
    xmlChar* bytes = nullptr;
    const int length = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &bytes);
    if (length < 0) {
        xmlFree(bytes);
        return std::nullopt;
    }
    std::string result(AsChars(bytes), static_cast<std::size_t>(length));
    xmlFree(bytes);
    return result;
}

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

} // namespace

std::string CanonicalForm(xmlDocPtr doc) {
    if (auto direct = C14N(doc))
        return *direct;
    // Canonical XML has no entity references: they are expanded in a copy made through the
    // serialised form, in UTF-8 whatever the document's encoding.
    try {
        const DocPtr expanded(ParseBytesExpanded(SerializeToString(doc, "UTF-8")), &xmlFreeDoc);
        if (auto result = C14N(expanded.get()))
            return *result;
    } catch (const EDOMParseError& error) {
        throw EOleException("The document has no canonical form: " + error.Reason(),
                            DOM_E_WRONG_NODE);
    }
    throw EOleException("The document has no canonical form", DOM_E_WRONG_NODE);
}

std::string CanonicalFormOfFile(const std::string& path) {
    const DocPtr loaded(ParseFile(path), &xmlFreeDoc);
    return CanonicalForm(loaded.get());
}

} // namespace xmldoc::detail
