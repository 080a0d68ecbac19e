// Generated documents survive load, change, save and load again with nothing else changed.
#include "FileCanonicalForm.h"
#include "RandomDocument.h"
#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <gtest/gtest.h>

using namespace xmldoc;
using testsupport::CanonicalFormOfFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(GeneratedDocuments, RoundTripWithTheSameCanonicalForm) {
    TempDir dir;
    const std::string path = dir.File("doc.xml");
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const std::string bytes = testsupport::RandomDocument(random);
        WriteFile(path, bytes);
        TXMLDocument doc;
        ASSERT_NO_THROW(doc.LoadFromFile(path)) << "seed " << seed << "\n" << bytes;
        const std::string original = doc.CanonicalForm();
        EXPECT_EQ(doc.SaveToString(), bytes) << "seed " << seed;
        doc.SaveToFile(path);
        EXPECT_EQ(CanonicalFormOfFile(path), original) << "seed " << seed << "\n" << bytes;

        doc.DocumentElement().AddChild("added").SetAttribute("p:v",
                                                             "q\"uote & <tag> \t\n\r caf\xC3\xA9");
        const std::string changed = doc.CanonicalForm();
        EXPECT_NE(changed, original);
        doc.SaveToFile(path);
        EXPECT_EQ(CanonicalFormOfFile(path), changed) << "seed " << seed << "\n" << bytes;
    }
}

// An entity of plain characters referenced again and again, also from the text of other
// entities, reads as libxml2's own tree reads it at every reference.
TEST(EntityReferences, ReadAtEveryReferenceAsLibxml2sOwnTreeReadsThem) {
    TempDir dir;
    const std::string path = dir.File("doc.xml");
    WriteFile(path, "<!DOCTYPE r [<!ENTITY p \"plain\"><!ENTITY q \"x &p; y\">"
                    "<!ENTITY t \"<b a='&p;'>&p;&q;</b>\">]>\n"
                    "<r v=\"&p;\"><a>&p;&q;&p;</a><c>&t;&q;&p;&t;</c>&p;&q;&t;</r>");
    TXMLDocument doc;
    doc.LoadFromFile(path);
    EXPECT_EQ(doc.CanonicalForm(), CanonicalFormOfFile(path));
}
