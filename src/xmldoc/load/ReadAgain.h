#pragma once

#include "load/Source.h"
#include "tree/Tree.h"

#include <cstddef>

namespace xmldoc::detail {

// Content is left implied only below the root's children: inside as many open elements as
// this, the root and one of its children. Content read again comes inside the same.
inline constexpr std::size_t kImpliedContentDepth = 2;

// Children of the root to be read again as the loader read them: only, or where it is null,
// each child whose content the loader left implied, in order. The text before the root's
// content, each child as the file wrote it, then the root's end tag are handed to the parser
// piece by piece. Their start tags kept to the attribute limit when the file
// loaded; entities keep to the whole file's budget. Content left implied is read so, for the
// tree (its records made) and for the save check (summed up).
Source ChildrenReadAgain(const DocumentState& doc, const Node* root, const Node* only);

} // namespace xmldoc::detail
