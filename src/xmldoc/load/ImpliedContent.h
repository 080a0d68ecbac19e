#pragma once

#include "load/Source.h"
#include "tree/Tree.h"

namespace xmldoc::detail {

// Makes the records of what an element's bytes still hold: its implied text node, or the
// children the loader left implied, read again from the file's text. Edits and handles reach
// it only through edit/ContentRecords (MakeContent); the loader calls it where it drops a layout.
// Read-only walks (the serialiser, the save check) read such content from the bytes instead.
// progress, if given, hears of the bytes read again, and may cancel (EAbort): see
// ReadChildrenAgain.
void ReadContentIntoRecords(DocumentState& doc, Node* element,
                            const ReadProgress* progress = nullptr);
// Makes every child list that is implied, before a walk that needs every record (the
// canonical form).
void ReadAllContentIntoRecords(DocumentState& doc);

} // namespace xmldoc::detail
