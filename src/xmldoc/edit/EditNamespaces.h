#pragma once

#include "tree/Namespaces.h"

#include <string>
#include <string_view>

namespace xmldoc::detail {

// The namespace fix-ups of edits: every name keeps its namespace where an edit puts it.

// Why XML reserves the binding of prefix ("" for the default namespace) to uri, in words: a
// file that declares it does not load. Empty where it does not.
std::string WhyReserved(std::string_view prefix, std::string_view uri);

enum class Declaring { Declared, AlreadyDeclared, Conflict };
// Adds a namespace declaration unless it would change what a name in the subtree means, or is
// reserved (a conflict).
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
