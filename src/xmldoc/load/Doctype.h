#pragma once

#include "tree/Tree.h"

#include <string_view>

namespace xmldoc::detail {

// The document type declaration as written, found in the prolog of well-formed text; nothing
// where there is none.
std::string_view DoctypeDeclaration(std::string_view text);

// Keeps the document type declaration as text writes it as its node's value, unless kept
// before.
void KeepDoctype(DocumentState& doc, std::string_view text);

} // namespace xmldoc::detail
