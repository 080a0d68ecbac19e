#include "save/SaveCheck.h"

#include "load/ReadAgain.h"
#include "load/RunParse.h"
#include "shared/FileIO.h"
#include "xmldoc/Errors.h"

#include <cerrno>
#include <functional>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace xmldoc::detail {
namespace {

// Sums up a saved file as the loader would read it: what libxml2 replays of an entity's content
// at each reference is not the document's, the reference that follows is.
class SummaryBuilder {
public:
    // Events as SaxEvents hands them over; an entity's replayed content is not among them.
    static constexpr bool kKeepsEntityContent = false;

    // Sums up into summary what stands below the first levelsLeftOut open elements: all of it,
    // or, with 2, the content of the root's children in a text that reads them again
    // (ChildrenReadAgain); onContentStart is called where each child's content starts.
    SummaryBuilder(xmlParserCtxtPtr outer, ReloadSummary& into, std::size_t levelsLeftOut = 0,
                   std::function<void()> onContentStart = nullptr)
        : summary(into), FOuter(outer), FLevelsLeftOut(levelsLeftOut),
          FOnContentStart(std::move(onContentStart)) {}
    ReloadSummary& summary;

    void StartElement(Origin, const StartTag& tag) {
        if (FOpen++ < FLevelsLeftOut) {
            if (FOpen == FLevelsLeftOut && FOnContentStart)
                FOnContentStart();
            return;
        }
        ReloadSummary& saved = summary;
        saved.StartElement(AsChars(tag.prefix), AsChars(tag.local), AsChars(tag.uri));
        for (int i = 0; i < tag.declarationCount; ++i) {
            const char* declared = AsChars(tag.DeclarationAt(i).prefix);
            saved.Declaration(declared == nullptr ? "" : "xmlns",
                              declared == nullptr ? "xmlns" : declared,
                              View(tag.DeclarationAt(i).uri));
        }
        for (int i = 0; i < tag.attributeCount; ++i) {
            const StartTag::Attribute attribute = tag.AttributeAt(i);
            saved.Attribute(AsChars(attribute.prefix), AsChars(attribute.local),
                            AsChars(attribute.uri), attribute.value, FOuter->myDoc);
        }
    }

    void EndElement(Origin) {
        if (--FOpen >= FLevelsLeftOut)
            summary.EndElement();
    }

    void Characters(Origin, std::string_view text) {
        if (FOpen >= FLevelsLeftOut)
            summary.Characters(text);
    }

    void Leaf(Origin, NodeKind kind, const xmlChar* name, std::string_view value) {
        if (FOpen >= FLevelsLeftOut)
            summary.Leaf(kind, View(name), value);
    }

    void DocumentType(const xmlChar* name) {
        if (FOpen >= FLevelsLeftOut)
            summary.Leaf(NodeKind::DocumentType, View(name), {});
    }

private:
    xmlParserCtxtPtr FOuter;
    std::size_t FLevelsLeftOut;
    std::function<void()> FOnContentStart;
    std::size_t FOpen = 0; // elements open
};

void SummarizeInto(ReloadSummary& summary, Source& source, const std::string& displayName,
                   std::size_t levelsLeftOut = 0, std::function<void()> onContentStart = nullptr) {
    ParserPtr parser = NewParser();
    SummaryBuilder builder(parser.get(), summary, levelsLeftOut, std::move(onContentStart));
    xmlFreeDoc(RunParse(parser.get(), source, builder, displayName));
}

ReloadSummary Summarize(Source& source, const std::string& displayName,
                        std::uint64_t expansionBudget) {
    ReloadSummary summary(expansionBudget);
    SummarizeInto(summary, source, displayName);
    summary.Finish();
    return summary;
}

// The characters attribute values may expand to in all: in the tree's summary and in the saved
// file's alike.
std::uint64_t ExpansionBudget(const DocumentState& doc) {
    return ExpansionLimit(doc.file.bytes.size());
}

} // namespace

ReloadSummary SummarizeDocument(const DocumentState& doc) {
    ReloadSummary summary(ExpansionBudget(doc));
    TreeSummary tree(doc, summary);
    const Node* root = doc.RootElement();
    if (!doc.hasImpliedChildren || root == nullptr) {
        tree.NextImplied();
        return summary;
    }
    // The content left implied, read again in one parse; the walk through the tree stops at
    // each such child for its content.
    Source source = ChildrenReadAgain(doc, root, nullptr);
    const auto lost = [] {
        return EXMLDocError("The content that the document reads from the file's text could not "
                            "be read again");
    };
    SummarizeInto(summary, source, "the document", kImpliedContentDepth, [&tree, &lost] {
        if (tree.NextImplied() == nullptr)
            throw lost();
    });
    // The parse's names went with its dictionary.
    summary.ForgetNames();
    if (tree.NextImplied() != nullptr)
        throw lost();
    return summary;
}

ReloadSummary SummarizeSavedFromStart(int fd, const std::string& displayName,
                                      std::uint64_t expansionBudget, const ReadProgress& progress) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        throw EDOMParseError("Cannot read " + QuotedName(displayName) + ": " + SystemMessage(errno),
                             0, "");
    Source source = Source::File(fd, static_cast<std::uint64_t>(size), &progress);
    return Summarize(source, displayName, expansionBudget);
}

ReloadSummary SummarizeSaved(std::string_view bytes, std::uint64_t expansionBudget) {
    Source source = Source::Document(bytes);
    return Summarize(source, "memory", expansionBudget);
}

SummaryBeside::SummaryBeside(const DocumentState& doc) : FDoc(doc), FSaving(doc) {
    try {
        FThread = std::thread([this] {
            try {
                FSummary.emplace(SummarizeDocument(FDoc));
            } catch (...) {
                FError = std::current_exception();
            }
        });
    } catch (const std::system_error&) { // no thread to be had: made when it is asked for
    }
}

SummaryBeside::~SummaryBeside() {
    if (FThread.joinable())
        FThread.join();
}

const ReloadSummary& SummaryBeside::Get() {
    if (FThread.joinable())
        FThread.join();
    if (FError)
        std::rethrow_exception(FError);
    if (!FSummary)
        FSummary.emplace(SummarizeDocument(FDoc));
    return *FSummary;
}

void CheckReloads(const DocumentState& doc, SummaryBeside& content, int fd, const std::string& path,
                  const ReadProgress& progress) {
    std::string difference;
    try {
        const ReloadSummary saved =
            SummarizeSavedFromStart(fd, path, ExpansionBudget(doc), progress);
        difference = content.Get().FirstDifference(saved);
    } catch (const EDOMParseError& error) {
        throw EOleException("Cannot save " + QuotedName(path) +
                                ": the document would not load again (" + error.Reason() +
                                ", line " + std::to_string(error.Line()) +
                                " of what would be written); the file was left as it was, and "
                                "the document keeps its changes",
                            DOM_E_NOT_RELOADABLE);
    }
    if (!difference.empty())
        throw EOleException(
            "Cannot save " + QuotedName(path) +
                ": the saved bytes would not load with the document's content: " + difference +
                "; the file was left as it was, and the document keeps its changes",
            DOM_E_NOT_RELOADABLE);
}

} // namespace xmldoc::detail
