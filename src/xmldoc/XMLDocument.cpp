#include "xmldoc/XMLDocument.h"

#include "edit/Handles.h"
#include "load/ImpliedContent.h"
#include "load/Parser.h"
#include "save/Canonical.h"
#include "save/FileReplacement.h"
#include "save/RecoveryCopy.h"
#include "save/Serializer.h"
#include "shared/FileIO.h"
#include "shared/FileVersion.h"

#include <cstdio>
#include <exception>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace xmldoc {
namespace {

// The copies an interrupted save of the file left, where the file is a regular file.
std::vector<std::string> RecoveryCopiesOf(const std::string& fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return detail::FindRecoveryCopies(fileName, info);
}

// The file's name for a message of the destructor, which must not raise, even without memory.
std::string NameForDestructor(const std::string& fileName) noexcept {
    try {
        return detail::QuotedName(fileName);
    } catch (...) {
        return {};
    }
}

} // namespace

void WriteWholeFile(const std::string& fileName, std::string_view bytes) {
    if (fileName.empty())
        throw EXMLDocError("FileName cannot be blank");
    detail::SaveContent content;
    content.write = [&fileName, bytes](int fd, const TProgress&, const TProgress&) {
        if (const int error = detail::WriteAll(fd, bytes); error != 0)
            throw EOleException("Cannot save " + detail::QuotedName(fileName) + ": " +
                                    detail::SystemMessage(error) + "; the file is as it was",
                                error);
        detail::ContentHash hash;
        hash.Add(bytes);
        return hash.Value();
    };
    content.refuseAppeared = true;
    detail::SaveToTarget(content, fileName, nullptr, nullptr);
}

TXMLDocument::TXMLDocument()
    : FOptions(doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl) {
    InitializeXMLLibrary();
}

TXMLDocument::~TXMLDocument() {
    try {
        Close();
    } catch (const std::exception& error) {
        // A destructor cannot raise: say what was lost instead.
        std::fprintf(stderr, "xmldoc: the document %s was not saved: %s\n",
                     NameForDestructor(FFileName).c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "xmldoc: the document %s was not saved\n",
                     NameForDestructor(FFileName).c_str());
    }
}

bool TXMLDocument::Active() const noexcept {
    return FState != nullptr;
}

void TXMLDocument::SetActive(bool active) {
    if (active == Active())
        return;
    if (active)
        LoadFromFile(FFileName);
    else
        Close();
}

bool TXMLDocument::Modified() const {
    return FState != nullptr && FState->modified;
}

void TXMLDocument::RequireActive() const {
    if (!FState)
        throw EXMLDocError("No active document");
}

void TXMLDocument::LoadFromFile(const std::string& fileName) {
    if (fileName.empty())
        throw EXMLDocError("FileName cannot be blank");
    const detail::ReadProgress reading = [this](std::uint64_t done, std::uint64_t total) {
        return !FProgress || FProgress(TProgressPhase::Reading, done, total);
    };
    const detail::LockWaiting waiting = [this](std::chrono::milliseconds waited) {
        return !FProgress ||
               FProgress(TProgressPhase::Waiting, static_cast<std::uint64_t>(waited.count()),
                         static_cast<std::uint64_t>(detail::kReadLockWait.count()));
    };
    // Taken before the bytes are read: a write meanwhile shows as a changed stamp, and the bytes
    // then decide.
    const detail::FileVersion version = detail::VersionOf(fileName);
    std::shared_ptr<detail::DocumentState> state;
    try {
        state = detail::LoadDocument(fileName, reading, detail::ChildContent::Implied, waiting);
    } catch (const std::bad_alloc&) {
        throw EDOMParseError("There is not enough memory to open " + detail::QuotedName(fileName) +
                                 ": close other documents or programs and open it again",
                             0, "");
    } catch (const EDOMParseError& error) {
        // A save in place killed while it rewrote the file: what it was saving is in the copy.
        const std::vector<std::string> copies = RecoveryCopiesOf(fileName);
        if (copies.empty())
            throw;
        throw EDOMParseError(error.Reason() +
                                 ". A save of this file was interrupted; the recovery "
                                 "copy " +
                                 detail::QuotedName(copies.front()) +
                                 " holds the whole content it was saving",
                             error.Line(), error.SrcText(), error.Column());
    }
    // Never restored silently: a copy that differs from the file stays and is named, until a
    // save of the file replaces it; one the file holds is of no more use.
    std::string recoveryCopy;
    if (const std::vector<std::string> copies = RecoveryCopiesOf(fileName); !copies.empty()) {
        for (const std::string& copy : copies)
            if (recoveryCopy.empty() && !detail::RecoveryCopyHolds(copy, state->file.bytes))
                recoveryCopy = copy;
        struct stat info {};
        if (recoveryCopy.empty() && ::stat(fileName.c_str(), &info) == 0)
            detail::RemoveRecoveryCopies(copies, info);
    }
    FState = std::move(state);
    FOnDisk = std::make_unique<detail::FileVersion>(version);
    FFileName = fileName;
    FRecoveryCopy = std::move(recoveryCopy);
}

void TXMLDocument::SaveToFile(const std::string& fileName, TChangedFileAction ifChanged) {
    RequireActive();
    if (fileName.empty())
        throw EXMLDocError("FileName cannot be blank");
    // Only the document's own file has a version to compare with; a save under another name
    // leaves it as it was.
    const bool ownFile = fileName == FFileName;
    const bool check = ownFile && ifChanged == TChangedFileAction::Refuse;
    detail::FileVersion written =
        detail::SaveToFile(*FState, fileName, FProgress, check ? FOnDisk.get() : nullptr);
    if (ownFile) {
        FOnDisk = std::make_unique<detail::FileVersion>(written);
        FRecoveryCopy.clear(); // the save removed it
    }
    FState->modified = false;
}

std::string TXMLDocument::SaveToString() const {
    RequireActive();
    return detail::SerializeToString(*FState);
}

std::string TXMLDocument::CanonicalForm() const {
    RequireActive();
    detail::ReadAllContentIntoRecords(*FState);
    return detail::CanonicalForm(*FState);
}

IXMLNode TXMLDocument::Node() const {
    RequireActive();
    return detail::NodeImpl::Wrap(FState, FState->document);
}

IXMLNode TXMLDocument::DocumentElement() const {
    RequireActive();
    detail::Node* root = FState->RootElement();
    return root != nullptr ? detail::NodeImpl::Wrap(FState, root) : IXMLNode();
}

void TXMLDocument::Close() {
    if (!FState)
        return;
    if ((FOptions & doAutoSave) != 0 && FState->modified && !FFileName.empty())
        SaveToFile(FFileName);
    FState.reset();
    FOnDisk.reset();
    FRecoveryCopy.clear();
}

} // namespace xmldoc
