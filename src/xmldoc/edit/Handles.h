#pragma once

#include "tree/Tree.h"
#include "xmldoc/XMLNode.h"

#include <memory>

namespace xmldoc::detail {

// What a handle holds: its document, and one node or one attribute of it.
struct NodeImpl {
    std::shared_ptr<DocumentState> state;
    Node* node = nullptr;
    Attr* attr = nullptr;

    static IXMLNode Wrap(const std::shared_ptr<DocumentState>& state, Node* node);
    static IXMLNode Wrap(const std::shared_ptr<DocumentState>& state, Attr* attr);
    // The handle's content; raises EXMLDocError for the null node.
    static const NodeImpl& Of(const IXMLNode& node);
    static IXMLNodeList ChildrenOf(const IXMLNode& owner);
    static IXMLNodeList AttributesOf(const IXMLNode& owner);
};

// Raises the error of an edit that is refused: message in words, code the DOM's.
[[noreturn]] void RefuseEdit(const std::string& message, int code);
// The DOM's name of a node that is not an element or an attribute: "#text", "#comment", a
// processing instruction's target...
std::string_view OtherNodeName(const Node* node);
// The handle's element; raises EOleException for any other kind of node.
Node* RequireElement(const NodeImpl& impl, const char* operation);
// Raises EOleException when the element cannot take one more attribute: a saved start tag
// past the attribute limit would not open again.
void RequireRoomForAnAttribute(const Node* element);

} // namespace xmldoc::detail
