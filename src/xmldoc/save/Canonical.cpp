// Canonical XML 1.0 with comments of the tree in memory, written straight from the tree so that
// it shares nothing with the serialiser it is used to check.
#include "save/Canonical.h"

#include "tree/ContentView.h"
#include "tree/Walk.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <vector>

namespace xmldoc::detail {
namespace {

// Holds the output and the namespace declarations in effect while one document is written. Start
// tags push declarations onto FRendered and end tags cut it back, so the nodes must be visited in
// document order.
class Canonicalizer {
public:
    explicit Canonicalizer(const DocumentState& doc) : FDoc(doc) {}

    // Writes the top level, where the document type and anything else but elements, comments and
    // processing instructions is passed over. A line feed parts each comment or instruction from
    // the root: after it when it comes before the root, before it when it comes later, as in
    // <!--a-->, line feed, <r></r>, line feed, <?p?>. The output is moved out, so one object
    // serves one run.
    std::string Run() {
        bool afterRoot = false;
        for (const Node* node = FDoc.document->first; node != nullptr; node = node->next) {
            if (node->kind == NodeKind::Element) {
                Content(*node, 0);
                afterRoot = true;
            } else if (node->kind == NodeKind::Comment ||
                       node->kind == NodeKind::ProcessingInstruction) {
                if (afterRoot)
                    FOut.push_back('\n');
                Content(*node, 0);
                if (!afterRoot)
                    FOut.push_back('\n');
            }
        }
        return std::move(FOut);
    }

private:
    // Escapes in one pass, so an '&' it writes is never escaped again. In attributes, tabs and
    // line feeds become character references, since a parser would otherwise read them back as
    // spaces. A carriage return becomes one everywhere, since line end handling would turn it into
    // a line feed.
    void Escaped(std::string_view text, bool attribute) {
        for (const char c : text) {
            switch (c) {
            case '&':
                FOut.append("&amp;");
                break;
            case '<':
                FOut.append("&lt;");
                break;
            case '>':
                FOut.append(attribute ? ">" : "&gt;");
                break;
            case '"':
                FOut.append(attribute ? "&quot;" : "\"");
                break;
            case '\t':
                FOut.append(attribute ? "&#x9;" : "\t");
                break;
            case '\n':
                FOut.append(attribute ? "&#xA;" : "\n");
                break;
            case '\r':
                FOut.append("&#xD;");
                break;
            default:
                FOut.push_back(c);
            }
        }
    }

    // For comments and processing instructions, where '&' and '<' stand for themselves and must
    // not be escaped.
    void CarriageReturnsEscaped(std::string_view text) {
        for (const char c : text)
            c == '\r' ? FOut.append("&#xD;") : FOut.append(1, c);
    }

    // The namespace a prefix stands for among the declarations output so far.
    std::string_view Rendered(std::string_view prefix) const {
        // Searched from the latest entry back, so that an inner declaration of a prefix hides an
        // outer one.
        for (auto it = FRendered.rbegin(); it != FRendered.rend(); ++it)
            if (it->first == prefix)
                return it->second;
        // An unknown prefix gives the empty name, so xmlns="" counts as superfluous where no
        // default namespace is in effect.
        return {};
    }

    // An element's start tag; what it declares stays in effect until its end tag.
    void StartTag(const Node& element) {
        FOut.push_back('<');
        FOut.append(element.name->qualified);
        // Collected first and pushed onto FRendered only after sorting, so that each is compared
        // with what the ancestors declared and not with its neighbours in the tag.
        std::vector<std::pair<std::string_view, std::string_view>> declarations;
        struct Attribute {
            std::string key;
            const QName* name;
            std::string_view raw;
        };
        std::vector<Attribute> attributes;
        FDoc.ForEachAttribute(&element, [&](const QName* name, std::string_view raw) {
            // The key orders by namespace URI and then by local name. The zero byte sorts below
            // any other, so urn:x comes before urn:xy whatever the local names are, and attributes
            // in no namespace, whose key starts with it, come first.
            attributes.push_back(
                {std::string(name->uri) + '\0' + std::string(name->local), name, raw});
        });
        for (const Attr* attr : element.Declarations()) {
            const std::string_view prefix = attr->DeclaredPrefix();
            // A declaration that changes nothing from what is in effect is superfluous.
            if (prefix != "xml" && Rendered(prefix) != FDoc.Text(attr->raw))
                declarations.emplace_back(prefix, FDoc.Text(attr->raw));
        }
        std::sort(declarations.begin(), declarations.end());
        for (const auto& [prefix, uri] : declarations) {
            // The default namespace has the empty prefix, so sorting has already put it first.
            FOut.append(prefix.empty() ? " xmlns=\"" : " xmlns:");
            if (!prefix.empty())
                FOut.append(prefix).append("=\"");
            Escaped(uri, true);
            FOut.push_back('"');
            FRendered.emplace_back(prefix, uri);
        }
        std::sort(attributes.begin(), attributes.end(),
                  [](const auto& a, const auto& b) { return a.key < b.key; });
        for (const Attribute& attribute : attributes) {
            FOut.push_back(' ');
            FOut.append(attribute.name->qualified).append("=\"");
            // References are expanded before escaping, so that an '&' or quote they stand for is
            // escaped like a literal one.
            Escaped(FDoc.ExpandValue(attribute.raw), true);
            FOut.push_back('"');
        }
        FOut.push_back('>');
    }

    // What a level of the walk keeps: whether it is an entity's content standing in for its
    // reference (no element of its own), where its declarations start, and how deep in
    // entities it is.
    struct Open {
        bool entity = false;
        std::size_t renderedMark = 0;
        int depth = 0;
    };
    using Walk = TreeWalk<const Node, Open>;

    // Writes a node and everything below it with a loop instead of recursion, so deep nesting does
    // not use up the call stack. Visit writes a leaf whole, but for an element only what comes
    // before its children; the end tag is written here when its level closes.
    void Content(const Node& top, int depth) {
        Walk walk;
        Visit(top, depth, walk);
        while (!walk.Done()) {
            if (const Node* node = walk.NextChild()) {
                Visit(*node, walk.Innermost().state.depth, walk);
                continue;
            }
            const Walk::Level closed = walk.Ascend();
            // An entity's level has no tag of its own to close, and the elements inside it have
            // already taken back their own declarations.
            if (!closed.state.entity) {
                FOut.append("</").append(closed.parent->name->qualified).push_back('>');
                FRendered.resize(closed.state.renderedMark);
            }
        }
    }

    void Visit(const Node& node, int depth, Walk& walk) {
        switch (node.kind) {
        case NodeKind::Element: {
            // Taken before StartTag pushes this element's declarations, so that cutting back to it
            // removes exactly those.
            const std::size_t mark = FRendered.size();
            StartTag(node);
            // Text held only in the bytes has no node for the walk to find, so it is written here.
            // The level is opened even for an element with no children, which therefore comes out
            // as <a></a>.
            if (const ContentView content(FDoc, node); content.TextInBytes())
                Escaped(content.WrittenContent(), false);
            walk.Descend(&node, {false, mark, depth});
            break;
        }
        // CDATA sections lose their markers and are escaped as text: a section holding a<b becomes
        // a&lt;b.
        case NodeKind::Text:
        case NodeKind::CData:
            Escaped(FDoc.Text(node.value), false);
            break;
        case NodeKind::Comment:
            FOut.append("<!--");
            CarriageReturnsEscaped(FDoc.Text(node.value));
            FOut.append("-->");
            break;
        case NodeKind::ProcessingInstruction:
            FOut.append("<?").append(node.name->qualified);
            if (!node.value.empty()) {
                FOut.push_back(' ');
                CarriageReturnsEscaped(FDoc.Text(node.value));
            }
            FOut.append("?>");
            break;
        case NodeKind::EntityRef:
            if (const Node* content = Expansion(node, depth))
                walk.Descend(content, {true, FRendered.size(), depth + 1});
            break;
        default:
            break;
        }
    }

    // Canonical XML has no entity references: the content stands in their place. References
    // inside an entity's content come after their own content, so they are passed over there.
    const Node* Expansion(const Node& reference, int depth) {
        if (depth > 0)
            return nullptr;
        const std::string_view name = reference.name->qualified;
        if (const Node* content = FDoc.EntityContent(name))
            return content;
        // Without a content tree, an entity that has a replacement text or is external adds
        // nothing to the output. Only a name that is neither raises the exception.
        bool external = false;
        if (FDoc.EntityReplacement(name, &external) == nullptr && !external)
            throw EOleException("The document has no canonical form: the entity \"" +
                                    std::string(name) + "\" is not declared",
                                DOM_E_WRONG_NODE);
        return nullptr;
    }

    const DocumentState& FDoc;
    std::string FOut;
    // Prefix and namespace URI pairs, innermost last. They are views into the document's data,
    // which must outlive the run.
    std::vector<std::pair<std::string_view, std::string_view>> FRendered;
};

} // namespace

std::string CanonicalForm(const DocumentState& doc) {
    return Canonicalizer(doc).Run();
}

} // namespace xmldoc::detail
