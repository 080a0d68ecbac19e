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
