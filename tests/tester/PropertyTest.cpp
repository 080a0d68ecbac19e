// Random sequences of Write, Copy node and Read with random names and values, valid and not, on
// files in UTF-8, UTF-16, ISO-8859-1 and US-ASCII, with and without a DTD and namespaces: a
// refused action changes nothing (but the element a refused Write may add), and after every
// step the save succeeds and loading again gives the same canonical form.
#include "FileCanonicalForm.h"
#include "RandomDocument.h"
#include "TempDir.h"
#include "TesterActions.h"

#include <gtest/gtest.h>

using namespace tester;
using testsupport::TempDir;

namespace {

std::string Canonical(const TTesterActions& actions) {
    return actions.XMLFile()->Document().CanonicalForm();
}

// The canonical form with an empty element added as the root's last child.
std::string WithEmptyChildAtTheEnd(const std::string& canonical, const std::string& root,
                                   const std::string& child) {
    std::string expected = canonical;
    expected.insert(expected.rfind("</" + root + ">"), "<" + child + "></" + child + ">");
    return expected;
}

} // namespace

TEST(ActionSequences, RefusalsChangeNothingAndEveryStepRoundTrips) {
    basicxml::InitializeLibrary();
    int steps = 0, refused = 0;
    for (unsigned seed = 1; seed <= 48; ++seed) {
        TempDir dir;
        std::mt19937 random(seed);
        static const char* const kEncodings[] = {"UTF-8", "UTF-16", "ISO-8859-1", "US-ASCII"};
        const testsupport::DocumentKind kind{kEncodings[seed % 4], (seed / 4) % 2 == 0,
                                             (seed / 8) % 2 == 0};
        SCOPED_TRACE(kind.encoding + (kind.dtd ? ", a DTD" : "") +
                     (kind.namespaces ? ", namespaces" : ""));
        TTextInputs inputs;
        inputs.fileName = dir.File("doc.xml");
        testsupport::WriteFile(inputs.fileName, testsupport::RandomDocument(random, kind));
        std::vector<std::string> log;
        TTesterActions actions(inputs, [&log](const std::string& line) { log.push_back(line); });
        actions.Create();
        for (int step = 0; step < 30; ++step, ++steps) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            inputs.nodeName = testsupport::RandomName(random);
            inputs.attribName = testsupport::RandomName(random);
            inputs.value = testsupport::RandomValue(random);
            // Canonical XML has no form for a namespace named by a relative URI.
            while (inputs.attribName.starts_with("xmlns") && !inputs.value.empty() &&
                   inputs.value.find(':') == std::string::npos)
                inputs.value = testsupport::RandomValue(random);
            inputs.targetNodeName = testsupport::RandomName(random);
            const std::string before = Canonical(actions);
            const basicxml::IXMLNode root = actions.XMLFile()->RootNode();
            const bool existed =
                static_cast<bool>(actions.XMLFile()->FindRootChild(inputs.nodeName));
            const std::size_t children = root.ChildNodes().Count();
            switch (random() % 3) {
            case 0:
                if (!actions.Write()) {
                    ++refused;
                    if (existed || root.ChildNodes().Count() == children) {
                        ASSERT_EQ(Canonical(actions), before)
                            << inputs.nodeName << " " << inputs.attribName;
                    } else {
                        // The element stays, as a Write that fails after adding it leaves it.
                        const basicxml::IXMLNode added = root.ChildNodes()[children];
                        ASSERT_EQ(
                            Canonical(actions),
                            WithEmptyChildAtTheEnd(before, root.NodeName(), added.NodeName()));
                    }
                }
                break;
            case 1:
                try {
                    actions.CopyNode();
                } catch (const basicxml::Exception&) {
                    ++refused;
                    ASSERT_EQ(Canonical(actions), before) << inputs.targetNodeName;
                }
                break;
            default:
                actions.Read();
                ASSERT_EQ(Canonical(actions), before);
            }
            const std::string inMemory = Canonical(actions);
            try {
                actions.Save();
            } catch (const basicxml::Exception& error) {
                FAIL() << "the save after accepted actions was refused: " << error.what();
            }
            ASSERT_EQ(testsupport::CanonicalFormOfFile(inputs.fileName), inMemory);
        }
    }
    std::printf("%d steps, %d refused\n", steps, refused);
    EXPECT_GT(refused, steps / 10) << "the names and values should often be refused";
}
