#pragma once

#include "tree/Tree.h"

#include <optional>
#include <string_view>

namespace xmldoc::detail {

// A new declaration of a prefix ("" for the default namespace) as uri, in no element yet.
Attr* NewDeclaration(DocumentState& doc, std::string_view prefix, std::string_view uri);
// The element's own declaration of a prefix ("" for the default namespace), or null.
Attr* FindDeclaration(const Node* element, std::string_view prefix) noexcept;
// The namespace a prefix stands for at the element, from its own declarations or its
// ancestors'; "xml" always has its own. Nothing when the prefix is not declared; the default
// namespace, undeclared, is no namespace ("").
std::optional<std::string_view> LookupNamespace(const DocumentState& doc, const Node* element,
                                                std::string_view prefix);
// A prefix that stands for the namespace at the element, or nothing.
std::optional<std::string_view> PrefixFor(const DocumentState& doc, const Node* element,
                                          std::string_view uri);

enum class Declaring { Declared, AlreadyDeclared, Conflict };
// Adds a namespace declaration unless it would change what a name in the subtree means.
Declaring DeclareNamespace(DocumentState& doc, Node* owner, std::string_view prefix,
                           std::string_view uri);

// After a subtree is cloned or moved: every name in it keeps its namespace, declared where its
// new place does not already.
void DeclareWhatIsUsed(DocumentState& doc, Node* top);
// A subtree attached below a parent that already declares what the subtree's top declares
// needs no copy of those declarations.
void DropRedundantDeclarations(DocumentState& doc, Node* top);
// The name an attribute of this namespace takes on the element: the prefix in scope for its
// namespace, or a new one declared there.
const QName* NameForAttribute(DocumentState& doc, Node* owner, const QName* wanted);

} // namespace xmldoc::detail
