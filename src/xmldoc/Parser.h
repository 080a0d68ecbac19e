#pragma once

#include "ParseSupport.h"
#include "Tree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// Reads a whole file into a tree of this layer's own. Whitespace-only text outside
// xml:space="preserve" becomes formatting of the node that follows it. Raises EDOMParseError
// for a file that cannot be read or is not namespace-well-formed, EAbort when progress cancels.
std::shared_ptr<DocumentState> LoadDocument(const std::string& path,
                                            const ReadProgress& progress = nullptr);

// What a document holds, summed up so that a saved file can be compared with its tree: the
// elements and attributes (not namespace declarations), and a hash of their names in order.
struct ContentSummary {
    std::uint64_t elements = 0;
    std::uint64_t attributes = 0;
    std::uint64_t nameHash = 14695981039346656037ull;

    void Add(std::string_view name) noexcept;
    bool operator==(const ContentSummary&) const = default;
};

// Checks, without building a tree, that saved bytes would load again with the given content;
// raises EDOMParseError when they do not.
void CheckParses(std::string_view bytes, const ContentSummary& expected);
// The same for an open file, read from its start.
void CheckParsesFromStart(int fd, const std::string& displayName, const ContentSummary& expected,
                          const ReadProgress& progress = nullptr);

} // namespace xmldoc::detail
