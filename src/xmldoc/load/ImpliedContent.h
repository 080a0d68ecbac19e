#pragma once

#include "tree/Tree.h"

namespace xmldoc::detail {

// Makes the records of what an element's bytes still hold: its implied text node, or the
// children the loader left implied, read again from the file's text. Called from above the
// tree (the edit layer, the canonical form) before children are walked by position, searched
// by kind or changed, and before anything walks the names below the element or moves it.
// Read-only walks (the serialiser, the save check) read such content from the bytes instead.
void MakeImpliedContent(DocumentState& doc, Node* element);
// Makes every child list that is implied.
void MakeAllContent(DocumentState& doc);

} // namespace xmldoc::detail
