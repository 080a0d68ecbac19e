#pragma once

#include "tree/Tree.h"

#include <cstddef>
#include <string_view>

namespace xmldoc::detail {

// An element's content and attributes as its records and the file's bytes hold them together:
// what stays in the bytes (implied, see Node) is told here, and only here, for whatever asks
// without making records. It reads and never writes, so that a walk through it may run beside
// another reader: the save's summary runs on a second thread beside the serialiser. What makes
// records for implied content (DocumentState, load/ImpliedContent, the edits) sets the flags.
class ContentView {
public:
    ContentView(const DocumentState& doc, const Node& element) noexcept
        : FDoc(doc), FElement(element) {}

    // It holds something between its tags: children that have records, or content in the bytes.
    bool HasContent() const noexcept { return FElement.first != nullptr || ContentInBytes(); }
    // Its content stays in the bytes, WrittenContent(), and no record holds it: its one text
    // node or its children.
    bool ContentInBytes() const noexcept { return TextInBytes() || ChildrenInBytes(); }
    // Its one child is text that stays in the bytes: WrittenContent() read as it is.
    bool TextInBytes() const noexcept { return FElement.textImplied; }
    // Its children stay in the bytes, elements among them perhaps: the loader reads them again
    // from WrittenContent(), to make their records or to summarise them.
    bool ChildrenInBytes() const noexcept { return FElement.childrenImplied; }
    // What the file wrote between its start tag and its end tag; empty for a new element and
    // for one the file wrote empty.
    std::string_view WrittenContent() const noexcept {
        const std::string_view whole = FDoc.Text(FElement.original);
        const std::string_view content =
            whole.size() > FElement.tag.size ? whole.substr(FElement.tag.size) : "";
        return content.substr(0, EndTagStart(content));
    }

    // Its attributes are read from its start tag and have no records yet
    // (DocumentState::ForEachAttribute reads them, DocumentState::Attributes makes them).
    bool AttributesInTag() const noexcept { return FElement.attrsImplied; }
    // Its attributes with its declarations, records or not.
    std::size_t AttributeCount() const noexcept {
        return AttributesInTag() ? FDoc.ImpliedNames(&FElement).size() : FElement.tag.attrs.Count();
    }

private:
    const DocumentState& FDoc;
    const Node& FElement;
};

} // namespace xmldoc::detail
