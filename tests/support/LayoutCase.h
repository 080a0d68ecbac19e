#pragma once

#include "xmldoc/XMLDocument.h"

#include <functional>
#include <string>

namespace testsupport {

// A file, a change made to it through the document, and the bytes its save must write: the
// cases of every rule that says how a save keeps the file's layout.
struct LayoutCase {
    const char* name;
    std::string bytes;
    std::function<void(xmldoc::TXMLDocument&)> change;
    std::string expected;
};

// The unchanged document saves as read, the changed one as expected, and the saved file reads
// back as the edited document.
void ExpectChangeTouchesOnlyWhatChanged(const LayoutCase& c);

// The root's child of this name.
xmldoc::IXMLNode Child(xmldoc::TXMLDocument& doc, const char* name);
// A new root child c with v="1".
void AddChild(xmldoc::TXMLDocument& doc);
// A new root child n with v="1".
void WriteNV1(xmldoc::TXMLDocument& doc);
// A copy of the first child of root child from added at the end of root child to.
void CopyFirstChild(xmldoc::TXMLDocument& doc, const char* from, const char* to);
// A copy of the first attribute of root child s added to root child t.
void CopyFirstAttributeOfSToT(xmldoc::TXMLDocument& doc);
// What copying a node does: a new target filled with clones of the source's content.
void CopySIntoNewT(xmldoc::TXMLDocument& doc);
// What the tester's Copy node does where the target is new: the target added, then filled
// with clones of the source's content and attributes.
void CopyAIntoNewB(xmldoc::TXMLDocument& doc);
// What the tester's Write does: the attribute set on the root's child node, added when missing.
void WriteAttribute(xmldoc::TXMLDocument& doc, const char* node, const char* attribute,
                    const std::string& value);
// What the tester's Copy node does: clones of the content of root child from replace the content
// of root child to, which is added when missing.
void CopyNode(xmldoc::TXMLDocument& doc, const char* from, const char* to);

} // namespace testsupport
