/*
 * Reduces a document to four running hashes with entry counts (nodes, attributes, values, text),
 * so that a tree can be compared with the bytes saved from it. ReloadSummary takes events as a
 * parser gives them: a start tag, its declarations and attributes, its content, then its end. A
 * shared position, stepped at node starts and element ends, ties attribute and text entries to
 * their place among the nodes. TreeSummary makes the same calls from the tree in memory and stops
 * where an element's children are implied, so that its caller can feed those in. Finish must come
 * before FirstDifference.
 */
#include "save/ReloadSummary.h"

#include "shared/Names.h"
#include "tree/ContentView.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace xmldoc::detail {
namespace {

// Tags that no NodeKind takes.
constexpr std::uint64_t kEndOfElement = 0x100;
// Start puts this below a position shifted left by 12 bits, so a tag used there must stay under
// 0x1000.
constexpr std::uint64_t kAttribute = 0x101;
constexpr std::uint64_t kValueAsRead = 0x102;
constexpr std::uint64_t kValueUnexpanded = 0x103;

std::uint64_t Tag(NodeKind kind) noexcept {
    return static_cast<std::uint64_t>(kind);
}

// The first byte ends up lowest on either byte order, which is how ShortWord and the byte loop in
// Add fill a word. Whole loads and single bytes can therefore be mixed.
template <typename Word> Word LoadLittleEndian(const char* bytes) noexcept {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = sizeof word == 8
                   ? static_cast<Word>(__builtin_bswap64(word))
                   : static_cast<Word>(__builtin_bswap32(static_cast<std::uint32_t>(word)));
    return word;
}

// A null name part and an empty one hash alike.
std::string_view Text(const char* text) noexcept {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// A value as the parser hands values over when it holds no entity reference, only literal text
// and kRawAmpersand for each '&', which reads one way only: such values compare as they are.
bool HoldsEntityReference(std::string_view raw) noexcept {
    for (auto at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1))
        if (at + 1 == raw.size() || raw[at + 1] != '#')
            return true;
    return false;
}

// An expanded value in the form it would have without references, so that it compares with one.
void AddAsRaw(RunningHash& hash, std::string_view value) {
    // For "a&b" the pieces "a", kRawAmpersand and "b" go in as one field. The hash does not depend
    // on the cuts, so this equals Field on the joined string, which need not be built.
    for (auto at = value.find('&'); at != std::string_view::npos; at = value.find('&')) {
        hash.Add(value.substr(0, at));
        hash.Add(kRawAmpersand);
        value.remove_prefix(at + 1);
    }
    hash.Add(value);
    hash.EndField();
}

} // namespace

std::uint64_t RunningHash::ShortWord(const char* bytes, std::size_t count) noexcept {
    // With 5 bytes, low holds bytes 0 to 3 and high holds bytes 1 to 4 shifted up by 8 bits, so
    // the shared bytes land on the same bits and the OR leaves them unchanged.
    if (count >= 4) {
        // Two loads that overlap in the middle.
        const std::uint64_t low = LoadLittleEndian<std::uint32_t>(bytes);
        const std::uint64_t high = LoadLittleEndian<std::uint32_t>(bytes + count - 4);
        return low | high << (8 * (count - 4));
    }
    if (count == 0)
        return 0;
    // Covers 1 to 3 bytes without a branch: the indexes are 0, 0, 0 for one byte, 0, 1, 1 for two
    // and 0, 1, 2 for three. A byte taken twice ORs onto itself.
    const auto byte = [bytes](std::size_t at) {
        return std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * at);
    };
    return byte(0) | byte(count / 2) | byte(count - 1);
}

// Between calls at most 7 bytes wait in FPartial, which leaves its top byte free for the length
// that EndField puts there. Adding 5 bytes and then 6 completes one word with the first 3 of the
// second piece and keeps the other 3.
void RunningHash::Add(std::string_view bytes) noexcept {
    FFieldLength += bytes.size();
    for (; FPartialBytes != 0 && !bytes.empty(); bytes.remove_prefix(1)) {
        FPartial |= std::uint64_t{static_cast<unsigned char>(bytes[0])} << (8 * FPartialBytes);
        if (++FPartialBytes == 8) {
            AddWord(FPartial);
            FPartial = 0;
            FPartialBytes = 0;
        }
    }
    for (; bytes.size() >= 8; bytes.remove_prefix(8))
        AddWord(LoadLittleEndian<std::uint64_t>(bytes.data()));
    if (!bytes.empty()) {
        FPartial = ShortWord(bytes.data(), bytes.size());
        FPartialBytes = bytes.size();
    }
}

// Fills a cache slot. The stamped generation lets ForgetNames make every slot stale at once, even
// if a later name has the same addresses.
void ReloadSummary::Hash(Name& name, const char* prefix, const char* local, const char* uri) const {
    RunningHash hash;
    hash.Field(Text(prefix));
    hash.Field(Text(local));
    hash.Field(Text(uri));
    name = {prefix,     local, uri, hash.Value(), Text(prefix) == "xml" && Text(local) == "space",
            FGeneration};
}

void ReloadSummary::StartElement(const char* prefix, const char* local, const char* uri) {
    // Pending text ends before the position moves and before the new element's entry is pushed, so
    // it keeps its own place and is judged by the parent's space setting.
    EndText();
    ++FPosition;
    Bucket& nodes = FBuckets[kNodes];
    nodes.hash.AddWord(Tag(NodeKind::Element));
    nodes.hash.AddWord(NameOf(prefix, local, uri).word);
    ++nodes.count;
    // Inherits the parent's setting until an xml:space attribute replaces it.
    FPreserve.push_back(Preserving());
}

void ReloadSummary::Declaration(const char* prefix, const char* local,
                                std::string_view namespaceName) {
    Bucket& attributes = FBuckets[kAttributes];
    attributes.hash.AddWord(Start(kAttribute));
    attributes.hash.AddWord(NameOf(prefix, local, kXmlnsNamespace.data()).word);
    ++attributes.count;
    Bucket& values = FBuckets[kValues];
    values.hash.AddWord(kValueAsRead);
    values.hash.Field(namespaceName);
    ++values.count;
}

void ReloadSummary::Attribute(const char* prefix, const char* local, const char* uri,
                              std::string_view raw, xmlDocPtr dtd) {
    // This refers to a cache slot that another NameOf call may overwrite, so look up no other name
    // before its last use below.
    const Name& name = NameOf(prefix, local, uri);
    Bucket& attributes = FBuckets[kAttributes];
    attributes.hash.AddWord(Start(kAttribute));
    attributes.hash.AddWord(name.word);
    ++attributes.count;
    Bucket& values = FBuckets[kValues];
    if (!HoldsEntityReference(raw)) {
        values.hash.AddWord(kValueAsRead);
        values.hash.Field(raw);
    } else {
        FExpanded.clear();
        // Once the budget is spent, later values are not expanded at all: the work a save
        // does stays in proportion to the document, whatever its entities expand to.
        if (FExpansionLeft > 0 &&
            AppendExpanded(dtd, raw, FExpansionLeft, FExpanded) == Expansion::Done) {
            FExpansionLeft -= FExpanded.size();
            values.hash.AddWord(kValueAsRead);
            AddAsRaw(values.hash, FExpanded);
        } else {
            // One value that fails to expand stops expansion for the rest of the summary. Both
            // summaries must therefore start with the same budget and meet values in the same
            // order, or equal values would get different tags.
            FExpansionLeft = 0;
            values.hash.AddWord(kValueUnexpanded);
            values.hash.Field(raw);
        }
    }
    ++values.count;
    if (name.xmlSpace && !FPreserve.empty())
        FPreserve.back() = PreservesSpace(raw, FPreserve.back());
}

void ReloadSummary::EndElement() {
    EndText();
    // This step tells apart documents whose node hashes agree: in <a><b>x</b></a> the text stands
    // at position 2, in <a><b/>x</a> at position 3.
    ++FPosition;
    FBuckets[kNodes].hash.AddWord(kEndOfElement);
    if (!FPreserve.empty())
        FPreserve.pop_back();
}

// Whitespace held back before the first other character belongs to the text, so it is hashed
// first. The field stays open for further pieces, and no word may be added to this hash until
// EndTextRun closes it.
void ReloadSummary::StartContent(std::string_view text) {
    RunningHash& hash = FBuckets[kText].hash;
    hash.AddWord(Start(Tag(NodeKind::Text)));
    hash.Add(FSpace);
    hash.Add(text);
    FSpace.clear();
    FInContent = true;
}

void ReloadSummary::EndTextRun() {
    Bucket& text = FBuckets[kText];
    if (!FInContent) {
        // A run that was whitespace to its end is decided here, while the enclosing element's
        // setting is still on top of FPreserve. Formatting leaves no entry and no count.
        if (IsFormatting(FSpace, Preserving())) {
            FSpace.clear();
            return;
        }
        text.hash.AddWord(Start(Tag(NodeKind::Text)));
        text.hash.Add(FSpace);
        FSpace.clear();
    }
    // Closes the field opened just above or earlier by StartContent.
    text.hash.EndField();
    ++text.count;
    FInContent = false;
}

void ReloadSummary::Leaf(NodeKind kind, std::string_view name, std::string_view content) {
    EndText();
    // CDATA counts as text only: it takes no position and no node entry, but its tag keeps it
    // distinct from plain text with the same characters. Entity references and document types are
    // the reverse, with a kind and name but no content.
    if (kind != NodeKind::CData) {
        ++FPosition;
        Bucket& nodes = FBuckets[kNodes];
        nodes.hash.AddWord(Tag(kind));
        nodes.hash.Field(name);
        ++nodes.count;
        if (kind != NodeKind::Comment && kind != NodeKind::ProcessingInstruction)
            return;
    }
    Bucket& text = FBuckets[kText];
    text.hash.AddWord(Start(Tag(kind)));
    text.hash.Field(content);
    ++text.count;
}

void ReloadSummary::Finish() {
    // Value leaves out bytes still waiting in an open field, so a text left open would be compared
    // incompletely. A second call changes nothing.
    EndText();
}

std::string ReloadSummary::FirstDifference(const ReloadSummary& saved) const {
    static constexpr const char* kNames[kKindCount] = {"an element or other node", "an attribute",
                                                       "a value", "text"};
    // Nodes come first because a missing node also shifts the positions hashed into later
    // attributes and text, which would otherwise be reported in its place. The names above must
    // follow the order of Kind.
    for (int kind = 0; kind < kKindCount; ++kind) {
        const Bucket& mine = FBuckets[kind];
        const Bucket& theirs = saved.FBuckets[kind];
        if (mine.hash.Value() == theirs.hash.Value() && mine.count == theirs.count)
            continue;
        std::string difference = std::string(kNames[kind]) + " differs";
        if (mine.count != theirs.count)
            difference += " (" + std::to_string(mine.count) + " in the document, " +
                          std::to_string(theirs.count) + " in the saved bytes)";
        return difference;
    }
    return {};
}

TreeSummary::TreeSummary(const DocumentState& doc, ReloadSummary& summary)
    : FDoc(doc), FSummary(summary) {
    FWalk.Descend(doc.document);
}

// The walk is kept between calls, so each call resumes where the last one stopped. For a returned
// element the caller feeds in the children but not the end: its level is already open, and the
// next call reports EndElement on leaving it.
const Node* TreeSummary::NextImplied() {
    const DocumentState& doc = FDoc;
    ReloadSummary& summary = FSummary;
    while (!FWalk.Done()) {
        const Node* node = FWalk.NextChild();
        if (node == nullptr) {
            // The document's own level ends the walk; each other one is an element's.
            if (FWalk.Ascend().parent != doc.document)
                summary.EndElement();
            continue;
        }
        switch (node->kind) {
        case NodeKind::Element: {
            const QName& name = *node->name;
            summary.StartElement(name.prefix.data(), name.local.data(), name.uri.data());
            // As the parser reports them: declarations written in the tag, then those the DTD
            // supplies, then the attributes.
            for (const bool defaulted : {false, true})
                for (const Attr* declaration : node->Declarations())
                    if (declaration->defaulted == defaulted)
                        summary.Declaration(declaration->name->prefix.data(),
                                            declaration->name->local.data(),
                                            doc.Text(declaration->raw));
            doc.ForEachAttribute(node, [&](const QName* attr, std::string_view raw) {
                summary.Attribute(attr->prefix.data(), attr->local.data(), attr->uri.data(), raw,
                                  doc.dtd);
            });
            const ContentView content(doc, *node);
            if (content.TextInBytes())
                summary.Characters(content.WrittenContent());
            // Elements without children are entered too, so that EndElement comes from the one
            // place above.
            FWalk.Descend(node);
            if (content.ChildrenInBytes())
                return node;
            continue;
        }
        case NodeKind::Text:
            summary.Characters(doc.Text(node->value));
            break;
        case NodeKind::CData:
        case NodeKind::Comment:
            summary.Leaf(node->kind, {}, doc.Text(node->value));
            break;
        case NodeKind::ProcessingInstruction:
        case NodeKind::EntityRef:
        case NodeKind::DocumentType:
            summary.Leaf(node->kind, node->name->qualified,
                         node->kind == NodeKind::ProcessingInstruction ? doc.Text(node->value)
                                                                       : std::string_view());
            break;
        case NodeKind::Document:
            break;
        }
    }
    // Calling again after the end just returns null.
    if (!FDone)
        summary.Finish();
    FDone = true;
    return nullptr;
}

} // namespace xmldoc::detail
