/*
 * Loads a case's bytes, edits the document and compares what it saves, byte for byte, with what
 * the case expects. The remaining functions are ready-made edits for a case's change, and those
 * that take names or values need a lambda to supply them. They work on direct children of the
 * root, finding existing ones by name through Child.
 */
#include "LayoutCase.h"

#include "LoadedDocument.h"

#include <gtest/gtest.h>
#include <vector>

namespace testsupport {

using xmldoc::IXMLNode;
using xmldoc::TXMLDocument;

void ExpectChangeTouchesOnlyWhatChanged(const LayoutCase& c) {
    LoadedDocument loaded(c.bytes);
    // Checked before the change, so a mismatch here comes from loading or saving and not from the
    // edit.
    EXPECT_EQ(loaded.doc.SaveToString(), c.bytes) << "an unchanged document saves as it was read";
    c.change(loaded.doc);
    // The edited document reads as the saved file will: the save changes nothing in it.
    const std::string edited = loaded.doc.CanonicalForm();
    loaded.doc.SaveToFile(loaded.path);
    EXPECT_EQ(ReadFile(loaded.path), c.expected);
    // Loaded from the expected bytes rather than from the saved file, so this also tests the case
    // itself: expected bytes that mean something other than the edited document fail here even
    // when the save matched them.
    LoadedDocument again(c.expected);
    EXPECT_EQ(again.doc.CanonicalForm(), edited);
}

IXMLNode Child(TXMLDocument& doc, const char* name) {
    return doc.DocumentElement().ChildNodes().FindNode(name);
}

void AddChild(TXMLDocument& doc) {
    doc.DocumentElement().AddChild("c").SetAttribute("v", "1");
}

void WriteNV1(TXMLDocument& doc) {
    doc.DocumentElement().AddChild("n").SetAttribute("v", "1");
}

void CopyFirstChild(TXMLDocument& doc, const char* from, const char* to) {
    // The source needs at least one child, since index 0 is taken without a check. A deep clone is
    // added because the node itself already stands under its own parent.
    Child(doc, to).ChildNodes().Add(Child(doc, from).ChildNodes()[0].CloneNode(true));
}

void CopyFirstAttributeOfSToT(TXMLDocument& doc) {
    Child(doc, "t").AttributeNodes().Add(Child(doc, "s").AttributeNodes()[0].CloneNode(true));
}

void CopySIntoNewT(TXMLDocument& doc) {
    const IXMLNode source = Child(doc, "s");
    IXMLNode target = doc.DocumentElement().AddChild("t");
    for (std::size_t i = 0; i < source.ChildNodes().Count(); ++i)
        target.ChildNodes().Add(source.ChildNodes()[i].CloneNode(true));
    for (std::size_t i = 0; i < source.AttributeNodes().Count(); ++i)
        target.AttributeNodes().Add(source.AttributeNodes()[i].CloneNode(true));
}

void CopyAIntoNewB(TXMLDocument& doc) {
    const IXMLNode source = Child(doc, "A");
    IXMLNode target = doc.DocumentElement().AddChild("b");
    for (std::size_t i = 0; i < source.ChildNodes().Count(); ++i)
        target.ChildNodes().Add(source.ChildNodes()[i].CloneNode(true));
    for (std::size_t i = 0; i < source.AttributeNodes().Count(); ++i)
        target.AttributeNodes().Add(source.AttributeNodes()[i].CloneNode(true));
}

void WriteAttribute(TXMLDocument& doc, const char* node, const char* attribute,
                    const std::string& value) {
    IXMLNode target = Child(doc, node);
    if (!target)
        target = doc.DocumentElement().AddChild(node);
    target.SetAttribute(attribute, value);
}

void CopyNode(TXMLDocument& doc, const char* from, const char* to) {
    const IXMLNode source = Child(doc, from);
    // Cloned before the target is added or cleared, as the file object copies.
    std::vector<IXMLNode> children, attributes;
    for (std::size_t i = 0; i < source.ChildNodes().Count(); ++i)
        children.push_back(source.ChildNodes()[i].CloneNode(true));
    for (std::size_t i = 0; i < source.AttributeNodes().Count(); ++i)
        attributes.push_back(source.AttributeNodes()[i].CloneNode(true));
    IXMLNode target = Child(doc, to);
    if (!target)
        target = doc.DocumentElement().AddChild(to);
    // Clearing has to follow the cloning: with from and to the same node, it would otherwise empty
    // the source before it was read.
    target.ChildNodes().Clear();
    target.AttributeNodes().Clear();
    for (const IXMLNode& child : children)
        target.ChildNodes().Add(child);
    for (const IXMLNode& attribute : attributes)
        target.AttributeNodes().Add(attribute);
}

} // namespace testsupport
