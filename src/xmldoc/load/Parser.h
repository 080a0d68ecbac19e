#pragma once

#include "load/Source.h"
#include "shared/FileIO.h"
#include "tree/Tree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// What a load builds of the content of the root's children: records made when they are used
// (ReadContentIntoRecords), or all of them at once.
enum class ChildContent { Implied, Built };

// Reads a whole file into a tree of this layer's own. Whitespace-only text outside
// xml:space="preserve" becomes formatting of the node that follows it. Raises EDOMParseError
// for a file that cannot be read or is not namespace-well-formed, EAbort when progress or
// waiting (the wait for a save of the file to end) cancels.
std::shared_ptr<DocumentState> LoadDocument(const std::string& path,
                                            const ReadProgress& progress = nullptr,
                                            ChildContent content = ChildContent::Implied,
                                            const LockWaiting& waiting = nullptr);

// Reads the children of an element whose content the loader left implied (a child of the
// root), from the file's text as the loader read it, and places them in it. progress, if
// given, hears of the bytes read out of those to read, and may cancel: EAbort, and the element
// stays as it was.
void ReadChildrenAgain(DocumentState& doc, Node* element, const ReadProgress* progress = nullptr);

} // namespace xmldoc::detail
