#pragma once

#include <cstdint>
#include <functional>
#include <libxml/tree.h>
#include <memory>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// Parses a whole file into a tree, dropping whitespace-only text outside xml:space="preserve".
// Raises EDOMParseError for a file that cannot be read or is not namespace-well-formed.
class TreeArena;
// Returns false to cancel: the parse then raises EAbort.
using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// With arena, the tree is built in an arena of its own (where arenas are enabled), handed back
// there: it must outlive the tree.
xmlDocPtr ParseFile(const std::string& path, std::unique_ptr<TreeArena>* arena = nullptr,
                    const ReadProgress& progress = nullptr);

// Parses bytes into a tree with entity references replaced by their content and all text
// kept: the canonical form of a tree already loaded.
xmlDocPtr ParseBytesExpanded(std::string_view bytes);

// Checks, without building a tree, that a file would load again; raises EDOMParseError.
void CheckParses(std::string_view bytes);
// The same for an open file, read from its start.
void CheckParsesFromStart(int fd, const std::string& displayName,
                          const ReadProgress& progress = nullptr);

} // namespace xmldoc::detail
