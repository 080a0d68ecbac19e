#pragma once

#include "tree/Tree.h"

#include <cstdint>

namespace xmldoc::detail {

// How the file writes what an edit adds where nothing beside it says: the quote its attributes
// mostly take, and the form its empty elements mostly have.
struct WritingStyle {
    enum class Empty : std::uint8_t { Slash, SpaceSlash, EndTag }; // <x/>, <x />, <x></x>
    char quote = '"';
    Empty empty = Empty::Slash;
};

// The quote the file's attributes mostly take and the form its empty elements mostly have,
// counted over its first start tags from the root's on; double quotes and "<x/>" on a tie or
// where it has none, or where the layout is not known. It reads the document only, so that a
// save may ask while the summary thread reads beside it; the serialiser asks once per save.
WritingStyle FileWritingStyle(const DocumentState& doc);

} // namespace xmldoc::detail
