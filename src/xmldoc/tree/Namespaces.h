#pragma once

#include "tree/Tree.h"

#include <optional>
#include <string_view>

namespace xmldoc::detail {

// A new declaration of a prefix ("" for the default namespace) as uri, in no element yet.
Attr* NewDeclaration(DocumentState& doc, std::string_view prefix, std::string_view uri);
// The element's own declaration of a prefix ("" for the default namespace), or null.
Attr* FindDeclaration(const DocumentState& doc, const Node* element, std::string_view prefix);
// The namespace a prefix stands for at the element, from its own declarations or its
// ancestors'; "xml" always has its own. Nothing when the prefix is not declared; the default
// namespace, undeclared, is no namespace ("").
std::optional<std::string_view> LookupNamespace(const DocumentState& doc, const Node* element,
                                                std::string_view prefix);
// A prefix that stands for the namespace at the element, or nothing.
std::optional<std::string_view> PrefixFor(const DocumentState& doc, const Node* element,
                                          std::string_view uri);

} // namespace xmldoc::detail
