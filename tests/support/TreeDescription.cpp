/*
 * Loads a file and writes its node tree as text, one entry per node, so that two ways of loading
 * can be compared as strings. DescribeLoadedTree loads the document, has all content read into
 * records, and only then passes it to Describe, which follows the links between nodes and changes
 * nothing.
 */
#include "TreeDescription.h"

#include "load/ImpliedContent.h"
#include "load/Parser.h"
#include "tree/ContentView.h"

#include <sstream>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

using namespace xmldoc::detail;

// Every node in document order with all that a save or a node operation reads of it.
std::string Describe(const DocumentState& doc) {
    std::ostringstream out;
    // The brackets make empty text and bare white space visible in a comparison.
    const auto text = [&doc](TextRef ref) { return "[" + std::string(doc.Text(ref)) + "]"; };
    std::vector<std::pair<const Node*, int>> pending{{doc.document, 0}};
    while (!pending.empty()) {
        // Copied out, since pop_back destroys the entry.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        out << std::string(static_cast<std::size_t>(depth), ' ') << static_cast<int>(node->kind);
        if (node->name != nullptr)
            out << " " << node->name->qualified << " {" << node->name->uri << "}";
        out << " leading" << text(doc.LeadingSpace(node)) << " original"
            << text(node->original);
        if (node->kind == NodeKind::Element) {
            out << " tag " << node->tag.size << " closing" << text(doc.ClosingSpace(node))
                << " implied " << node->textImplied
                << node->attrsImplied << node->childrenImplied;
            // Records are listed only where the attributes are not implied. ForEachAttribute below
            // is asked in either case.
            for (const Attr* attr :
                 node->attrsImplied ? std::span<const AttrLink>() : node->AttributeRecords())
                out << " @" << attr->name->qualified << "{" << attr->name->uri
                    << "}=" << text(attr->raw) << text(attr->originalText) << attr->defaulted;
            doc.ForEachAttribute(node, [&out](const QName* name, std::string_view raw) {
                out << " =" << name->qualified << "[" << raw << "]";
            });
            if (node->textImplied)
                out << " text[" << ContentView(doc, *node).WrittenContent() << "]";
        } else if (node->kind != NodeKind::Document) {
            out << " value" << text(node->value);
        }
        out << "\n";
        std::vector<std::pair<const Node*, int>> children;
        for (const Node* child = node->first; child != nullptr; child = child->next)
            children.emplace_back(child, depth + 1);
        // Pushed in reverse, so the first child is on top of the stack and its whole subtree is
        // written before the next sibling, which gives document order without recursion.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out.str();
}

} // namespace

std::string DescribeLoadedTree(const std::string& fileName, bool contentImplied) {
    const auto doc = LoadDocument(fileName, nullptr,
                                  contentImplied ? ChildContent::Implied : ChildContent::Built);
    // Must come before Describe, which finds children only through the first and next links.
    ReadAllContentIntoRecords(*doc);
    return Describe(*doc);
}

} // namespace testsupport
