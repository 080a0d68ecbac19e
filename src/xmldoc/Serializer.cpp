#include "Serializer.h"

#include "DocumentState.h"
#include "FileIO.h"
#include "Parser.h"
#include "xmldoc/Errors.h"

#include <libxml/c14n.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xmldoc::detail {
namespace {

// Collects libxml2's output in a large buffer and hands it on in big writes.
class OutputSink {
public:
    explicit OutputSink(int fd) : FFd(fd) { FBuffer.reserve(kBufferSize); }
    explicit OutputSink(std::string& memory) : FMemory(&memory) {}

    static int Write(void* context, const char* bytes, int length) {
        auto& self = *static_cast<OutputSink*>(context);
        const std::string_view chunk(bytes, static_cast<std::size_t>(length));
        if (self.FMemory != nullptr) {
            self.FMemory->append(chunk);
            return length;
        }
        if (self.FBuffer.size() + chunk.size() > kBufferSize && !self.Flush())
            return -1;
        if (chunk.size() >= kBufferSize) {
            if ((self.FError = WriteAll(self.FFd, chunk)) != 0)
                return -1;
        } else {
            self.FBuffer.append(chunk);
        }
        return length;
    }
    static int Close(void*) { return 0; }

    bool Flush() {
        if (FError == 0 && !FBuffer.empty())
            FError = WriteAll(FFd, FBuffer);
        FBuffer.clear();
        return FError == 0;
    }
    int Error() const noexcept { return FError; }

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    int FFd = -1;
    std::string* FMemory = nullptr;
    std::string FBuffer;
    int FError = 0;
};

// Serialises into the sink; returns false when libxml2 failed (the sink holds any errno).
bool Serialize(xmlDocPtr doc, OutputSink& sink) {
    const char* encoding = doc->encoding != nullptr ? AsChars(doc->encoding) : "UTF-8";
    xmlSaveCtxtPtr save = xmlSaveToIO(&OutputSink::Write, &OutputSink::Close, &sink, encoding, 0);
    if (save == nullptr)
        return false;
    const long written = xmlSaveDoc(save, doc);
    const int closed = xmlSaveClose(save);
    return written >= 0 && closed >= 0;
}

[[noreturn]] void SaveFailed(const std::string& path, int errorCode) {
    throw EOleException("Cannot save \"" + path + "\": " + SystemMessage(errorCode), errorCode);
}

void CheckReloads(const std::string& path, const auto& source) {
    try {
        CheckParses(source);
    } catch (const EDOMParseError& error) {
        throw EOleException("Cannot save \"" + path +
                                "\": the document would not load again (" + error.Reason() + ")",
                            DOM_E_NOT_RELOADABLE);
    }
}

// Where the bytes go: the final target of a symbolic link, or the path itself.
std::string ResolveTarget(const std::string& path) {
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
        if (!next.starts_with('/')) {
            const auto slash = resolved.rfind('/');
            if (slash != std::string::npos)
                next = resolved.substr(0, slash + 1) + next;
        }
        resolved = next;
    }
    return resolved;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Writes into a new file beside the target and renames it over the target, so that a crash
// leaves either the old file or the new one.
void ReplaceByRename(xmlDocPtr doc, const std::string& path, const std::string& target,
                     const struct stat* old, FileHandle& temp, const std::string& tempPath) {
    struct RemoveOnFailure {
        const std::string& name;
        bool keep = false;
        ~RemoveOnFailure() {
            if (!keep)
                ::unlink(name.c_str());
        }
    } cleanup{tempPath};

    OutputSink sink(temp.Get());
    if (!Serialize(doc, sink) || !sink.Flush())
        SaveFailed(path, sink.Error() != 0 ? sink.Error() : EIO);
    CheckReloads(path, tempPath);
    if (old != nullptr) {
        if (::fchmod(temp.Get(), old->st_mode & 07777) != 0)
            SaveFailed(path, errno);
        [[maybe_unused]] const int ignored = ::fchown(temp.Get(), old->st_uid, old->st_gid);
    } else if (::fchmod(temp.Get(), 0666 & ~CurrentUmask()) != 0) {
        SaveFailed(path, errno);
    }
    if (::fsync(temp.Get()) != 0)
        SaveFailed(path, errno);
    if (const int error = temp.Close(); error != 0)
        SaveFailed(path, error);
    if (::rename(tempPath.c_str(), target.c_str()) != 0)
        SaveFailed(path, errno);
    cleanup.keep = true;
    FileHandle folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen())
        ::fsync(folder.Get());
}

// For files a rename would change (several hard links) or folders that take no new file.
void ReplaceInPlace(xmlDocPtr doc, const std::string& path, const std::string& target) {
    std::string bytes;
    OutputSink memory(bytes);
    if (!Serialize(doc, memory))
        SaveFailed(path, EIO);
    CheckReloads(path, std::string_view(bytes));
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

std::string SerializeToString(xmlDocPtr doc) {
    std::string bytes;
    OutputSink sink(bytes);
    if (!Serialize(doc, sink))
        throw EOleException("The document could not be serialised", EIO);
    return bytes;
}

void SaveToFile(xmlDocPtr doc, const std::string& path) {
    const std::string target = ResolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        SaveFailed(path, EISDIR);
    if (!exists && errno != ENOENT)
        SaveFailed(path, errno);
    if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1)) {
        ReplaceInPlace(doc, path, target);
        return;
    }

    const std::string name = target.substr(target.rfind('/') + 1);
    std::string tempPath = FolderOf(target) + "/." + name + ".XXXXXX";
    FileHandle temp(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (!temp.IsOpen()) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
            ReplaceInPlace(doc, path, target);
            return;
        }
        SaveFailed(path, error);
    }
    ReplaceByRename(doc, path, target, exists ? &old : nullptr, temp, tempPath);
}

std::string CanonicalForm(xmlDocPtr doc) {
    // Canonical XML has no entity references, so it is taken from an expanded copy.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> expanded(
        ParseBytes(SerializeToString(doc), true), &xmlFreeDoc);
    xmlChar* bytes = nullptr;
    const int length =
        xmlC14NDocDumpMemory(expanded.get(), nullptr, XML_C14N_1_0, nullptr, 1, &bytes);
    if (length < 0)
        throw EOleException("The document has no canonical form", EIO);
    std::string result(AsChars(bytes), static_cast<std::size_t>(length));
    xmlFree(bytes);
    return result;
}

} // namespace xmldoc::detail
