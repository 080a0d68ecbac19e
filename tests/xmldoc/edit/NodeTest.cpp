// Node handles and lists: names, finding, adding, cloning, clearing, refusals, modified state.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "xmldoc/XMLDocument.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace xmldoc;

namespace {

// Exercises the node interface on small documents given as text. The fixture inherits the
// document, its directory and its path from LoadedDocument; a test calls Load, edits through
// handles reached from Root(), and then compares Body() with the exact bytes expected and
// Modified() with whether something changed. Root() asks the document anew each time, because a
// test may call Load more than once. Several tests repeat a search or a count around a change,
// since lists find their nodes by more than one route and each route must give the same answer.
class Nodes : public testing::Test, protected testsupport::LoadedDocument {
protected:
    IXMLNode Root() const { return doc.DocumentElement(); }
    // The saved document: files without a declaration get none.
    std::string Body() const { return doc.SaveToString(); }
};

} // namespace

TEST_F(Nodes, NamesOfEveryKind) {
    // One child of each kind, with no whitespace between them, so the indexes below match the
    // order written here.
    Load("<!DOCTYPE r [<!ENTITY e \"v\">]><r xmlns:p=\"urn:p\" p:a=\"1\">t<![CDATA[c]]><!--k-->"
         "<?target data?>&e;<p:x/></r>");
    const IXMLNodeList children = Root().ChildNodes();
    const std::vector<std::pair<std::string, TNodeType>> expected{
        {"#text", TNodeType::Text},       {"#cdata-section", TNodeType::CData},
        {"#comment", TNodeType::Comment}, {"target", TNodeType::ProcessingInstruction},
        {"e", TNodeType::EntityRef},      {"p:x", TNodeType::Element}};
    // An assertion rather than an expectation, as the loop would otherwise index past the end of a
    // shorter list.
    ASSERT_EQ(children.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(children[i].NodeName(), expected[i].first);
        EXPECT_EQ(children[i].NodeType(), expected[i].second);
    }
    EXPECT_EQ(children[5].LocalName(), "x");
    EXPECT_EQ(children[5].NamespaceURI(), "urn:p");
    const IXMLNodeList attributes = Root().AttributeNodes();
    // The namespace declaration counts as an attribute and comes before p:a.
    ASSERT_EQ(attributes.Count(), 2u);
    EXPECT_EQ(attributes[0].NodeName(), "xmlns:p");
    EXPECT_EQ(attributes[1].NodeName(), "p:a");
    // As in the DOM, an attribute has no parent node, even while it belongs to an element.
    EXPECT_FALSE(attributes[1].ParentNode());
    // With two attributes the last valid index is 1, so 2 is the first one out of range.
    EXPECT_THROW(attributes.Get(2), EXMLDocError);
    EXPECT_FALSE(doc.Modified());
}

TEST_F(Nodes, FindingFollowsNamesAndTheOwnersNamespace) {
    Load("<r xmlns:p=\"urn:p\"><a i=\"1\"/><a i=\"2\"/><A/><p:x/><b><deep/></b></r>");
    const IXMLNodeList children = Root().ChildNodes();
    EXPECT_EQ(children.FindNode("a").GetAttribute("i"), "1");
    // Names are case-sensitive: the search passes both a elements and returns the third child.
    EXPECT_EQ(children.FindNode("A").NodeName(), "A");
    // Only direct children are searched, and deep is one level further down.
    EXPECT_FALSE(children.FindNode("deep"));
    // The owner r is in no namespace, so a name without a prefix matches on the local part alone
    // and x finds p:x. In the next document the owner has a namespace, and b does not find o:b
    // there.
    EXPECT_EQ(children.FindNode("x").NodeName(), "p:x");
    EXPECT_EQ(children.FindNode("p:x").NodeName(), "p:x");
    EXPECT_FALSE(children.FindNode(""));

    Load("<r xmlns=\"URN:Default\"><a/><n:a xmlns:n=\"urn:default\"/><o:b "
         "xmlns:o=\"urn:other\"/></r>");
    EXPECT_EQ(Root().ChildNodes().FindNode("a").NodeName(), "a");
    EXPECT_FALSE(Root().ChildNodes().FindNode("b")) << "another namespace than the owner's";
    EXPECT_FALSE(doc.Modified());
}

TEST_F(Nodes, AddChildTakesTheParentsPrefixOrADeclaredOne) {
    Load("<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"/>");
    // A name without a prefix joins the parent's namespace by taking the parent's prefix: x under
    // p:r becomes p:x.
    EXPECT_EQ(Root().AddChild("x").NodeName(), "p:x");
    // A prefix given in the name is looked up in the declarations in scope, here the one on the
    // root.
    EXPECT_EQ(Root().AddChild("q:y").NamespaceURI(), "urn:q");
    EXPECT_EQ(Body(), "<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:x/><q:y/></p:r>");

    Load("<r xmlns=\"urn:d\"/>");
    // The parent uses the default namespace, so the child belongs to it without a prefix or a
    // second declaration.
    EXPECT_EQ(Root().AddChild("x").NamespaceURI(), "urn:d");
    EXPECT_EQ(Body(), "<r xmlns=\"urn:d\"><x/></r>");
}

TEST_F(Nodes, RefusedNamesAndValuesChangeNothing) {
    Load("<r><a/></r>");
    const std::string before = doc.SaveToString();
    // The last entry is malformed UTF-8: 0xC3 opens a two-byte character, but 0x28 cannot continue
    // one. "p:" and ":a" each lack one half of a qualified name, and "a:b:c" has a colon too many.
    for (const std::string bad : {"", "a b", "1a", "p:", ":a", "a:b:c", "x<y", "\xC3\x28"})
        EXPECT_THROW(Root().AddChild(bad), EOleException) << bad;
    // The form of this name is valid and only its prefix is unknown, so it has an error code of
    // its own and the message quotes the name.
    if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
            [&] { Root().AddChild("u:x"); }, testing::HasSubstr("\"u:x\""))) {
        EXPECT_EQ(error->ErrorCode(), DOM_E_UNDECLARED_PREFIX);
    }
    IXMLNode a = Root().ChildNodes()[0];
    for (const std::string bad : {"", "a b", "u:x", "xmlns:"})
        EXPECT_THROW(a.SetAttribute(bad, "v"), EOleException) << bad;
    // Values XML cannot hold even as character references, or that are not valid UTF-8: a control
    // character, a NUL, U+FFFE, a character cut short and an encoded surrogate. The length 3 is
    // needed because the string would otherwise end at the NUL.
    for (const std::string& bad :
         {std::string("\x01"), std::string("a\0b", 3), std::string("\xEF\xBF\xBE"),
          std::string("\xC3"), std::string("\xED\xA0\x80")})
        EXPECT_THROW(a.SetAttribute("v", bad), EOleException);
    EXPECT_EQ(doc.SaveToString(), before);
    EXPECT_FALSE(doc.Modified());
}

TEST_F(Nodes, AttributeValuesKeepEveryCharacterXmlAllows) {
    Load("<r/>");
    // A parser turns a literal tab, line feed or carriage return in an attribute into a space. The
    // value comes back equal only if the save writes these three as character references.
    const std::string value = "q\"uote 'apos' & < > \t\n\r end \xC3\xA9 \xF0\x9F\x98\x80";
    Root().SetAttribute("v", value);
    Root().SetAttribute("xml:lang", "fr");
    Root().SetAttribute("empty", "");
    EXPECT_TRUE(doc.Modified());
    doc.SaveToFile(dir.File("doc.xml"));
    TXMLDocument again;
    again.LoadFromFile(dir.File("doc.xml"));
    EXPECT_EQ(again.DocumentElement().GetAttribute("v"), value);
    EXPECT_EQ(again.DocumentElement().GetAttribute("xml:lang"), "fr");
    EXPECT_EQ(again.DocumentElement().GetAttribute("empty"), "");
    // A missing attribute gives an empty optional, which differs from the empty string returned
    // for an attribute that is present without a value.
    EXPECT_FALSE(again.DocumentElement().GetAttribute("missing"));
    EXPECT_FALSE(again.DocumentElement().HasAttribute("missing"));
    // Asking about a name that is not valid XML answers no instead of throwing.
    EXPECT_FALSE(again.DocumentElement().HasAttribute("a b <"));
}

TEST_F(Nodes, NamespaceDeclarationsAreAttributes) {
    Load("<r xmlns:p=\"urn:p\"><a/></r>");
    EXPECT_EQ(Root().GetAttribute("xmlns:p"), "urn:p");
    EXPECT_TRUE(Root().HasAttribute("xmlns:p"));
    IXMLNode a = Root().ChildNodes()[0];
    // The declaration has to come first: q:z would be refused while q is undeclared.
    a.SetAttribute("xmlns:q", "urn:q");
    a.SetAttribute("q:z", "1");
    EXPECT_EQ(a.GetAttribute("q:z"), "1");
    // Redeclaring a prefix in scope, or a default over unprefixed names, would rename them.
    EXPECT_THROW(a.SetAttribute("xmlns:p", "urn:other"), EOleException);
    EXPECT_THROW(a.SetAttribute("xmlns", "urn:d"), EOleException);
    // A namespace name the parser would not read back is refused before it is written.
    EXPECT_THROW(a.SetAttribute("xmlns:r", "caf\xC3\xA9 \xE2\x82\xAC"), EOleException);
    EXPECT_THROW(a.SetAttribute("xmlns:r", "urn:a&b"), EOleException);
    EXPECT_EQ(Body(), "<r xmlns:p=\"urn:p\"><a xmlns:q=\"urn:q\" q:z=\"1\"/></r>");
}

// What no save could write is refused at the edit, in words, and leaves the document as it was.
TEST_F(Nodes, EditsNoSaveCouldWriteAreRefusedInWords) {
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
    // p and q stand for the same namespace, so p:x and q:x are one attribute under two spellings.
    // The last case relies on this.
    const std::string body = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:p\"><a p:x=\"1\"/><p:b/></r>";
    const std::string xmlNs = "http://www.w3.org/XML/1998/namespace";
    const std::string xmlnsNs = "http://www.w3.org/2000/xmlns/";
    struct Case {
        std::string file;
        std::function<void(IXMLNode root)> edit;
        std::string message;
    };
    // Child 0 is a, which has no prefix, and child 1 is p:b. The default declarations below are
    // tried on p:b, because on a any default would already be refused for changing the namespace
    // of its name.
    const auto child = [](IXMLNode root, std::size_t i) { return root.ChildNodes()[i]; };
    const std::vector<Case> cases{
        {latin1 + body, [](IXMLNode root) { root.AddChild("\xE4\xB8\xAD"); },
         "The element name \"\xE4\xB8\xAD\" cannot be written in this ISO-8859-1 file: names "
         "cannot use character references"},
        {ascii + body, [](IXMLNode root) { root.AddChild("caf\xC3\xA9"); },
         "The element name \"caf\xC3\xA9\" cannot be written in this US-ASCII file"},
        {latin1 + body, [&](IXMLNode root) { child(root, 0).SetAttribute("\xE4\xB8\xAD", "v"); },
         "The attribute name \"\xE4\xB8\xAD\" cannot be written in this ISO-8859-1 file"},
        {latin1 + body,
         [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:\xE4\xB8\xAD", "urn:z"); },
         "The attribute name \"xmlns:\xE4\xB8\xAD\" cannot be written"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:s", xmlNs); },
         "The declaration xmlns:s=\"" + xmlNs + "\" cannot be written: the namespace " + xmlNs +
             " belongs to the prefix xml alone"},
        {body, [&](IXMLNode root) { child(root, 1).SetAttribute("xmlns", xmlNs); },
         "belongs to the prefix xml alone"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:s", xmlnsNs); },
         "is XML's own, for declarations, and no prefix may stand for it"},
        {body, [&](IXMLNode root) { child(root, 1).SetAttribute("xmlns", xmlnsNs); },
         "is XML's own, for declarations"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:xml", "urn:x"); },
         "the prefix xml stands for " + xmlNs + " and for no other namespace"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:xml", xmlNs); },
         "the prefix xml is bound by XML itself and is not declared"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:xmlns", "urn:x"); },
         "the prefix xmlns is XML's own, for declarations, and cannot be declared"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("xmlns:s", ""); },
         "The declaration xmlns:s=\"\" cannot be written: a prefix cannot be bound to no "
         "namespace"},
        {body, [&](IXMLNode root) { child(root, 0).SetAttribute("q:x", "2"); },
         "The attribute \"q:x\" is the attribute \"p:x\" that <a> already has: both are \"x\" in "
         "the namespace urn:p; write it as \"p:x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a fresh load, so an edit wrongly accepted in one cannot affect the
        // next.
        Load(c.file);
        const std::string before = doc.SaveToString();
        if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
                [&] { c.edit(Root()); }, testing::HasSubstr(c.message))) {
            EXPECT_NE(error->ErrorCode(), 0);
        }
        EXPECT_EQ(doc.SaveToString(), before);
        EXPECT_FALSE(doc.Modified());
    }
    // What the encoding holds is written as it is, and saves.
    Load(latin1 + body);
    // Latin-1 has a byte for é, so both names are written with 0xE9. It has none for the character
    // in the value, but a value, unlike a name, may use a reference: U+4E2D is written as 20013 in
    // decimal.
    Root().AddChild("caf\xC3\xA9").SetAttribute("\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD");
    doc.SaveToFile(path);
    EXPECT_THAT(testsupport::ReadFile(path),
                testing::HasSubstr("<caf\xE9 \xE9t\xE9=\"&#20013;\"/>"));
}

TEST_F(Nodes, ClonesAreDetachedCopiesUntilAdded) {
    Load("<r xmlns:p=\"urn:p\"><s p:a=\"1\" b=\"2\"><p:c>t</p:c><!--k--></s><t/></r>");
    const IXMLNode source = Root().ChildNodes()[0];
    const IXMLNode deep = source.CloneNode(true);
    const IXMLNode shallow = source.CloneNode(false);
    EXPECT_FALSE(deep.ParentNode());
    EXPECT_EQ(deep.ChildNodes().Count(), 2u);
    EXPECT_EQ(shallow.ChildNodes().Count(), 0u);
    // A clone out of the tree declares the namespaces it uses.
    EXPECT_EQ(shallow.AttributeNodes().Count(), 3u);
    // The source s does not declare p itself but inherits it from r. The detached copy therefore
    // has three attributes: the added declaration, p:a and b.
    EXPECT_EQ(shallow.AttributeNodes()[0].NodeName(), "xmlns:p");
    const IXMLNode unused = source.CloneNode(true); // freed with its handle
    EXPECT_FALSE(doc.Modified());

    IXMLNode target = Root().ChildNodes()[1];
    // Back inside r the prefix is in scope again, and the expected bytes show the inner s without
    // the declaration its clone carried.
    target.ChildNodes().Add(deep);
    // In the source, index 0 is p:a, as s has no declaration of its own.
    target.AttributeNodes().Add(source.AttributeNodes()[0].CloneNode(true));
    EXPECT_TRUE(doc.Modified());
    // Adding a clone attaches that very node, so the handle held from before now has a parent.
    EXPECT_EQ(deep.ParentNode(), target);
    // A node cannot become its own child, and an attribute still owned by an element cannot be
    // added to another one.
    EXPECT_THROW(target.ChildNodes().Add(target), EOleException);
    EXPECT_THROW(target.AttributeNodes().Add(source.AttributeNodes()[0]), EOleException);
    EXPECT_EQ(Body(), "<r xmlns:p=\"urn:p\"><s p:a=\"1\" b=\"2\"><p:c>t</p:c><!--k--></s>"
                      "<t p:a=\"1\"><s p:a=\"1\" b=\"2\"><p:c>t</p:c><!--k--></s></t></r>");
}

TEST_F(Nodes, ClearingMarksModifiedOnlyWhenSomethingGoes) {
    Load("<r><a x=\"1\"><b/>text</a><e/></r>");
    IXMLNode e = Root().ChildNodes()[1];
    // The element e has neither children nor attributes, so clearing it is no change.
    e.ChildNodes().Clear();
    e.AttributeNodes().Clear();
    EXPECT_FALSE(doc.Modified());
    IXMLNode a = Root().ChildNodes()[0];
    const IXMLNode b = a.ChildNodes()[0];
    a.ChildNodes().Clear();
    a.AttributeNodes().Clear();
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(b.NodeName(), "b") << "handles on removed nodes stay usable";
    // A handle on a removed node can still be read, but the node cannot be put back into the tree.
    EXPECT_THROW(Root().ChildNodes().Add(b), EOleException);
    EXPECT_EQ(Body(), "<r><a/><e/></r>") << "a cleared element closes as the file's empty ones";
}

TEST_F(Nodes, ClearingKeepsDeclarationsThatNamesStillUse) {
    Load("<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" a=\"1\"><p:c/></p:r>");
    // The attribute a and the unused declaration of q go. The one for p stays, because the root's
    // own name and its child need it.
    Root().AttributeNodes().Clear();
    EXPECT_EQ(Body(), "<p:r xmlns:p=\"urn:p\"><p:c/></p:r>");
}

// Copied one by one, as a copy of a node adds them, onto an element with few declarations and
// onto one with many (which are looked up another way): the same prefixes either way.
TEST_F(Nodes, AddedAttributesTakeTheFirstPrefixInScopeOfTheirNamespace) {
    for (const int padding : {0, 20}) {
        SCOPED_TRACE(padding);
        std::string rootPadding;
        std::string targetPadding;
        std::string targetChildren; // which keep the target's own declarations in use
        for (int i = 0; i < padding; ++i) {
            rootPadding += " xmlns:r" + std::to_string(i) + "=\"urn:r" + std::to_string(i) + "\"";
            targetPadding += " xmlns:t" + std::to_string(i) + "=\"urn:t" + std::to_string(i) + "\"";
            targetChildren += "<t" + std::to_string(i) + ":x/>";
        }
        // At t, k is declared again and c stands for another namespace.
        Load("<r xmlns:k=\"urn:k\" xmlns:m=\"urn:k\"" + rootPadding +
             "><s xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:c=\"urn:c\" xmlns:j=\"urn:p\" "
             "p:a=\"1\" q:b=\"2\" c:d=\"3\" j:e=\"4\" m:f=\"5\"/><t xmlns:k=\"urn:z\" "
             "xmlns:c=\"urn:other\"" +
             targetPadding + ">" + targetChildren + "</t></r>");
        const IXMLNodeList source = Root().ChildNodes()[0].AttributeNodes();
        IXMLNode target = Root().ChildNodes()[1];
        // The list holds the four declarations first and then the five attributes, so each
        // declaration is offered to the target before the attributes that use it.
        for (std::size_t i = 0; i < source.Count(); ++i)
            target.AttributeNodes().Add(source[i].CloneNode(true));
        // At t, p and q arrive as they are. The prefix c already means urn:other there, so urn:c
        // gets the new prefix c1 and c:d becomes c1:d. Both p and j stand for urn:p and p comes
        // first, so j:e becomes p:e. For m:f, k would come first on the root, but t declares k
        // again for urn:z, which leaves m.
        EXPECT_EQ(Body(), "<r xmlns:k=\"urn:k\" xmlns:m=\"urn:k\"" + rootPadding +
                              "><s xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:c=\"urn:c\" "
                              "xmlns:j=\"urn:p\" p:a=\"1\" q:b=\"2\" c:d=\"3\" j:e=\"4\" "
                              "m:f=\"5\"/><t xmlns:k=\"urn:z\" xmlns:c=\"urn:other\"" +
                              targetPadding +
                              " xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:j=\"urn:p\" "
                              "xmlns:c1=\"urn:c\" p:a=\"1\" q:b=\"2\" c1:d=\"3\" p:e=\"4\" "
                              "m:f=\"5\">" +
                              targetChildren + "</t></r>");
        // Declarations removed are not found after.
        target.AttributeNodes().Clear();
        // Index 5 is q:b, the second attribute after the four declarations. Its namespace was
        // declared on t until the Clear, so a stale lookup would leave the prefix undeclared.
        target.AttributeNodes().Add(source[5].CloneNode(true));
        const std::size_t kept = static_cast<std::size_t>(padding);
        // The padding declarations survive the Clear because the children of t use them. After
        // them come the new xmlns:q and q:b: 2 attributes without padding, 22 with it.
        ASSERT_EQ(target.AttributeNodes().Count(), kept + 2);
        EXPECT_EQ(target.AttributeNodes()[kept].NodeName(), "xmlns:q");
    }
}

TEST_F(Nodes, ChangingToTheSameValueStillMarksModified) {
    Load("<r a=\"1\"/>");
    Root().SetAttribute("a", "1");
    EXPECT_TRUE(doc.Modified());
    doc.SaveToFile(dir.File("doc.xml"));
    EXPECT_FALSE(doc.Modified());
}

TEST_F(Nodes, NullHandlesRaiseInsteadOfCrashing) {
    const IXMLNode null;
    EXPECT_FALSE(null);
    // On a null handle this question is simply answered no, while asking for a name or a list
    // throws.
    EXPECT_FALSE(null.HasAttribute("a"));
    EXPECT_THROW(null.NodeName(), EXMLDocError);
    EXPECT_THROW(null.ChildNodes(), EXMLDocError);
}

// The second search of a list builds an index; every later change must keep it right.
TEST_F(Nodes, FindingStaysRightAsTheListChanges) {
    std::string bytes = "<r xmlns:p=\"urn:p\">";
    // The names repeat every 100 elements, so c42 is found at i = 42, 142, 242 and so on. The id
    // shows which of the equal names a search returned.
    for (int i = 0; i < 3000; ++i)
        bytes += "<c" + std::to_string(i % 100) + " i=\"" + std::to_string(i) + "\"/>";
    Load(bytes + "<holder/></r>");
    // The same list handle is used to the end, so each change below happens behind a list that has
    // already been searched.
    IXMLNodeList children = Root().ChildNodes();
    const auto idOf = [&](const std::string& name) {
        const IXMLNode found = children.FindNode(name);
        return found ? found.GetAttribute("i").value_or("-") : std::string("none");
    };
    for (int search = 0; search < 3; ++search) // a walk, then the index
        EXPECT_EQ(idOf("c42"), "42");
    // A name with a prefix must match in full, and no child is called p:c42.
    EXPECT_EQ(idOf("p:c42"), "none");
    Root().AddChild("late").SetAttribute("i", "appended");
    EXPECT_EQ(idOf("late"), "appended");
    EXPECT_EQ(idOf("late"), "appended");
    IXMLNode holder = children.FindNode("holder");
    // The first c42 leaves the list but still exists under holder, so an entry left behind in the
    // index would still return 42 instead of 142.
    holder.ChildNodes().Add(children.FindNode("c42")); // moved out of the list
    EXPECT_EQ(idOf("c42"), "142");
    EXPECT_EQ(idOf("c42"), "142");
    // A clone at the end must not replace the earlier c7 as the first match.
    Root().ChildNodes().Add(children.FindNode("c7").CloneNode(true)); // a clone appended
    EXPECT_EQ(idOf("c7"), "7");
    Root().AddChild("p:c999").SetAttribute("i", "prefixed");
    EXPECT_EQ(idOf("p:c999"), "prefixed");
    // The new element is the only one with the local name c999, since the loop stops at c99, and
    // it is found with or without its prefix.
    EXPECT_EQ(idOf("c999"), "prefixed");
    holder.ChildNodes().Clear();
    Root().ChildNodes().Clear();
    EXPECT_EQ(idOf("c7"), "none");
    EXPECT_EQ(idOf("c7"), "none");
}

// Whitespace appended where it is formatting waits at the end, and becomes text again before
// text appended next: the list then holds two nodes more, which a count taken between the two
// appends must see.
TEST_F(Nodes, CountingStaysRightWhenSpaceLeftAtTheEndBecomesText) {
    Load("<r><s xml:space=\"preserve\"> </s><u>x</u><t/></r>");
    const IXMLNodeList children = Root().ChildNodes();
    IXMLNodeList t = children.FindNode("t").ChildNodes();
    // Both clones are taken before t is touched, and the one of the space while xml:space still
    // makes it a node that can be reached.
    const IXMLNode space = children.FindNode("s").ChildNodes().Get(0).CloneNode(true);
    const IXMLNode text = children.FindNode("u").ChildNodes().Get(0).CloneNode(true);
    t.Add(space);
    EXPECT_EQ(t.Count(), 0u); // formatting now
    t.Add(text);
    // The second append adds the text and also brings back the space, so the count goes from 0 to
    // 2 and the text is at index 1.
    ASSERT_EQ(t.Count(), 2u);
    EXPECT_EQ(t.Get(1).NodeName(), "#text");
    EXPECT_EQ(doc.SaveToString(), "<r><s xml:space=\"preserve\"> </s><u>x</u><t> x</t></r>");
}

// The index keeps the first element of each name record: a local name under several prefixes
// and namespaces is still found first in document order, also once that first one is gone.
TEST_F(Nodes, FindingALocalNameUnderSeveralPrefixes) {
    Load("<r xmlns=\"urn:p\" xmlns:q=\"urn:p\" xmlns:z=\"urn:z\"><z:a i=\"1\"/><q:a i=\"2\"/>"
         "<a i=\"3\"/><z:a i=\"4\"/><q:a i=\"5\"/><a i=\"6\"/><holder/></r>");
    const IXMLNodeList children = Root().ChildNodes();
    const auto idOf = [&](const std::string& name) {
        std::string ids;
        // Each name is searched twice and the ids are joined, so "22" means that both searches
        // returned the element with i="2".
        for (int search = 0; search < 2; ++search) { // a walk, then the index
            const IXMLNode found = children.FindNode(name);
            ids += found ? found.GetAttribute("i").value_or("-") : std::string("none");
        }
        return ids;
    };
    // The list's owner is in urn:p, so z:a is passed over although it comes first. The next a in
    // that namespace is q:a with i="2".
    EXPECT_EQ(idOf("a"), "22");
    EXPECT_EQ(idOf("q:a"), "22");
    EXPECT_EQ(idOf("z:a"), "nonenone"); // another namespace than the list's owner
    // This moves i="2" into holder. The plain search then gives i="3", the first a left in urn:p
    // under either prefix, and q:a gives i="5".
    children.FindNode("holder").ChildNodes().Add(children.FindNode("q:a"));
    EXPECT_EQ(idOf("a"), "33");
    EXPECT_EQ(idOf("q:a"), "55");
}

TEST_F(Nodes, IndexingManyChildrenInAnyOrder) {
    std::string bytes = "<r>";
    for (int i = 0; i < 20000; ++i)
        bytes += "<c" + std::to_string(i) + "/>";
    Load(bytes + "</r>");
    const IXMLNodeList children = Root().ChildNodes();
    const std::size_t count = children.Count();
    ASSERT_EQ(count, 20000u);
    // Reads the list from front to back first, so that the jumps below start from a position at
    // its end.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(children[i].NodeName(), "c" + std::to_string(i));
    // Going back, and a change to the list, must not reuse a stale position.
    EXPECT_EQ(children[3].NodeName(), "c3");
    // An attached node is moved, not copied: c0 goes from the front to the back, c1 takes index 0,
    // and the count taken earlier still holds.
    Root().ChildNodes().Add(children[0]);
    EXPECT_EQ(children[0].NodeName(), "c1");
    EXPECT_EQ(children[count - 1].NodeName(), "c0");
    EXPECT_EQ(children.FindNode("c19999").NodeName(), "c19999");
}
