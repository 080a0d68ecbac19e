#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace xmldoc::detail {

// Parses a whole file into a tree, dropping whitespace-only text outside xml:space="preserve".
// Raises EDOMParseError for a file that cannot be read or is not namespace-well-formed.
xmlDocPtr ParseFile(const std::string& path);

// Parses bytes into a tree, as ParseFile does.
xmlDocPtr ParseBytes(std::string_view bytes, bool expandEntities = false);

// Checks, without building a tree, that a file would load again; raises EDOMParseError.
void CheckParses(const std::string& path);
void CheckParses(std::string_view bytes);

} // namespace xmldoc::detail
