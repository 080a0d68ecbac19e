#pragma once

#include "shared/Text.h"
#include "tree/Tree.h"
#include "tree/Walk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xmldoc::detail {

// A hash of fields whose bytes may arrive in pieces: the same bytes give the same hash however
// they are cut. Each step is a bijection of the state and of the word, so that one changed word
// always changes the result. Not ContentHash (FileVersion.h), which is made for long runs of
// bytes: a summary hashes mostly names, short values and single words, and fed those, that one
// made a save of the benchmarks' mixed document a tenth slower than this one does.
class RunningHash {
public:
    // Only between fields: a word that is not whole would make the hash depend on the cuts.
    void AddWord(std::uint64_t word) noexcept {
        FHash = (FHash ^ word) * 0xD6E8FEB86659FD93ull;
        FHash ^= FHash >> 32;
    }
    // A whole field at once.
    void Field(std::string_view bytes) noexcept {
        if (FFieldLength == 0 && bytes.size() < 8) {
            AddWord(ShortWord(bytes.data(), bytes.size()) | LengthByte(bytes.size()));
            return;
        }
        Add(bytes);
        EndField();
    }
    // A field in pieces: Add as often as needed, then EndField.
    void Add(std::string_view bytes) noexcept;
    void EndField() noexcept {
        AddWord(FPartial | LengthByte(FFieldLength));
        FPartial = 0;
        FPartialBytes = 0;
        FFieldLength = 0;
    }
    std::uint64_t Value() const noexcept { return FHash; }

private:
    // Fewer than 8 bytes as the low bytes of a word, the first lowest.
    static std::uint64_t ShortWord(const char* bytes, std::size_t count) noexcept;
    // A field's last word carries the low byte of its length in its top byte, which tells
    // fields apart.
    static std::uint64_t LengthByte(std::uint64_t fieldLength) noexcept {
        return fieldLength << 56;
    }

    std::uint64_t FHash = 0x9E3779B97F4A7C15ull;
    std::uint64_t FPartial = 0; // the bytes of a word not yet whole, as ShortWord has them
    std::size_t FPartialBytes = 0;
    std::uint64_t FFieldLength = 0;
};

// What the node operations can see of a document, in document order, summed up so that a saved
// file can be compared with the tree it was written from without building a tree of it: each
// child node's kind and name (an element's with its namespace name), each attribute's name,
// namespace name and value as a Read returns it, text and CDATA content with whitespace-only
// text kept only where the loader keeps it, and the content of comments and processing
// instructions. The tree and the parser report the same things in the same order.
class ReloadSummary {
public:
    enum Kind { kNodes, kAttributes, kValues, kText, kKindCount };

    // expansionBudget: the characters that attribute values may expand to in all. Past it,
    // values are compared as the parser hands them over, references unexpanded.
    explicit ReloadSummary(std::uint64_t expansionBudget)
        : FExpansionBudget(expansionBudget), FExpansionLeft(expansionBudget) {}

    std::uint64_t ExpansionBudget() const noexcept { return FExpansionBudget; }

    // Names come as NUL-terminated strings (null for none) that stay where they are while the
    // summary is built, as interned names do, or until ForgetNames: each name is hashed once.
    void StartElement(const char* prefix, const char* local, const char* uri);
    // Declarations first ("xmlns": prefix "", local "xmlns"; "xmlns:p": prefix "xmlns", local
    // "p"), then the attributes, raw as the parser hands values over and expanded through dtd.
    void Declaration(const char* prefix, const char* local, std::string_view namespaceName);
    void Attribute(const char* prefix, const char* local, const char* uri, std::string_view raw,
                   xmlDocPtr dtd);
    void EndElement();
    // The strings of names given so far may go: their addresses can come again for others.
    void ForgetNames() noexcept { ++FGeneration; }
    // Text in as many pieces as it comes; adjacent pieces are one text.
    void Characters(std::string_view text) {
        if (FInContent)
            FBuckets[kText].hash.Add(text);
        else if (IsWhitespaceOnly(text))
            FSpace.append(text);
        else
            StartContent(text);
    }
    // A CDATA section, comment, processing instruction, entity reference or document type.
    void Leaf(NodeKind kind, std::string_view name, std::string_view content);
    // Ends the last text.
    void Finish();

    // What differs first, in the order of Kind, between this summary of a document and that of
    // the bytes saved from it: "" when nothing does.
    std::string FirstDifference(const ReloadSummary& saved) const;

private:
    struct Bucket {
        RunningHash hash;
        std::uint64_t count = 0;
    };
    // Names by their strings' addresses, a few: each is hashed once.
    struct Name {
        const char* prefix = nullptr;
        const char* local = nullptr;
        const char* uri = nullptr;
        std::uint64_t word = 0; // the hash of the three
        bool xmlSpace = false;
        std::uint64_t generation = 0;
    };
    static constexpr int kCachedNameBits = 10;
    const Name& NameOf(const char* prefix, const char* local, const char* uri) {
        const std::uint64_t key = HashOfAddresses(local, prefix, uri);
        Name& name = FNames[key >> (64 - kCachedNameBits)];
        if (name.local != local || name.prefix != prefix || name.uri != uri ||
            name.generation != FGeneration)
            Hash(name, prefix, local, uri);
        return name;
    }
    void Hash(Name& name, const char* prefix, const char* local, const char* uri) const;
    // An entry's first word: where it stands among the nodes, and what it is.
    std::uint64_t Start(std::uint64_t tag) const noexcept { return FPosition << 12 | tag; }
    void StartContent(std::string_view text);
    void EndText() {
        if (FInContent || !FSpace.empty())
            EndTextRun();
    }
    void EndTextRun();
    bool Preserving() const noexcept { return !FPreserve.empty() && FPreserve.back(); }

    Bucket FBuckets[kKindCount];
    // Node starts and element ends so far: where attributes and text stand among the nodes.
    std::uint64_t FPosition = 0;
    std::vector<char> FPreserve; // per open element, whether whitespace-only text is content
    // The text being read: whitespace only so far (kept until the text ends, when it is
    // formatting or content), or content, hashed as it comes.
    std::string FSpace;
    bool FInContent = false;
    std::uint64_t FExpansionBudget;
    std::uint64_t FExpansionLeft;
    std::string FExpanded;
    std::vector<Name> FNames = std::vector<Name>(std::size_t{1} << kCachedNameBits);
    std::uint64_t FGeneration = 1;
};

// Sums up the document in memory, from its tree, in document order. Content left implied is
// summed up by what reads it again, where the walk stops for it.
class TreeSummary {
public:
    TreeSummary(const DocumentState& doc, ReloadSummary& summary);
    // Sums up the tree up to the next element whose children are implied, its start tag
    // included, and returns it; null once the whole tree is summed up.
    const Node* NextImplied();

private:
    const DocumentState& FDoc;
    ReloadSummary& FSummary;
    TreeWalk<const Node> FWalk; // the document, then each open element
    bool FDone = false;
};

} // namespace xmldoc::detail
