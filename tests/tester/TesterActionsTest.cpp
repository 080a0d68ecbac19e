// The five actions against texts given by the test, with the log and the state they leave.
#include "TesterActions.h"

#include "CaseName.h"
#include "Skeleton.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tester;
using testsupport::kSkeleton;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Gives each test its own folder, inputs, log and actions. Tests change inputs after actions has
// been built and expect the next action to use the new texts, so the actions must read inputs when
// they run and not keep a copy from construction.
class Actions : public testing::Test {
protected:
    static void SetUpTestSuite() { basicxml::InitializeLibrary(); }
    void SetUp() override {
        inputs.fileName = dir.File("Test.xml");
        inputs.nodeName = "N1", inputs.attribName = "Attrib1", inputs.value = "New value";
        inputs.targetNodeName = "NX";
    }
    // The saved file after its first line: the declaration, where it has one.
    std::string Body() const {
        const std::string saved = ReadFile(inputs.fileName);
        // With no line break after the declaration, find gives npos and npos + 1 wraps to 0, so
        // the whole text comes back instead of substr throwing.
        return saved.starts_with("<?xml") ? saved.substr(saved.find('\n') + 1) : saved;
    }
    std::string LastLine() const { return log.empty() ? "<none>" : log.back(); }

    // Members are destroyed in reverse order: actions goes first, while the inputs and log it
    // works with still exist, and the folder goes last, after whatever actions still does to a
    // file in it.
    TempDir dir;
    TTextInputs inputs;
    std::vector<std::string> log;
    TTesterActions actions{inputs, [this](const std::string& line) { log.push_back(line); }};
};

} // namespace

TEST_F(Actions, CreateOnAMissingFileWritesTheSkeletonAndOpensIt) {
    EXPECT_FALSE(actions.NodePanelVisible());
    EXPECT_FALSE(actions.SaveEnabled());
    actions.Create();
    EXPECT_EQ(ReadFile(inputs.fileName), kSkeleton);
    EXPECT_TRUE(actions.FileOpen());
    EXPECT_TRUE(actions.NodePanelVisible());
    EXPECT_TRUE(actions.SaveEnabled());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(actions.XMLFile()->AutoSave());
}

TEST_F(Actions, CreateTakesFileNamesLiterally) {
    // Names that a library might read in a second sense: a lone dash often means standard input or
    // output, and %41 is the URL escape for the letter A, so a decoded a%41.xml would have become
    // aA.xml.
    for (const char* name : {"-", "a%41.xml", "with space.xml"}) {
        inputs.fileName = dir.File(name);
        actions.Create();
        EXPECT_EQ(ReadFile(inputs.fileName), kSkeleton) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("aA.xml")));
}

TEST_F(Actions, CreateOnAnExistingFileDoesNotWriteIt) {
    WriteFile(inputs.fileName, "<doc>\n  <N1 Attrib1=\"old\"/>\n</doc>");
    actions.Create();
    actions.Read();
    EXPECT_EQ(LastLine(), "old");
    // Releasing a changed document saves it, but this one was only read, so the release must leave
    // the bytes alone. The text has no declaration and no final line break, so either one added by
    // a rewrite would show.
    actions.ReleaseFile();
    EXPECT_EQ(ReadFile(inputs.fileName), "<doc>\n  <N1 Attrib1=\"old\"/>\n</doc>");
}

// Each action's line, and what it returns: Read and CopyNode whether they found what they
// were asked for, Write whether it wrote.
TEST_F(Actions, TheLogLinesOfEveryNodeAction) {
    actions.Create();
    // The steps run in order on one document and one set of inputs: a text set by one step stays
    // for those after it. A step moved or left out changes what the others should expect.
    struct Step {
        std::function<bool()> run;
        std::string line;
        bool result;
    };
    // The lines are spelled out here rather than taken from kWriteFailed or CopyLine, as other
    // tests do, so a change to the wording shows. The first Read fails because the new skeleton
    // has no N1; the Write after it creates the element, and the same Read then succeeds.
    const std::vector<Step> steps{
        {[&] { return actions.Read(); }, "Noeud ou Attribut non existant dans ce fichier", false},
        {[&] { return actions.Write(); }, "Valeur Ecrite : root.N1[Attrib1] = New value", true},
        {[&] { return actions.Read(); }, "New value", true},
        {[&] {
             inputs.attribName = "Other";
             return actions.Read();
         },
         "Noeud ou Attribut non existant dans ce fichier", false},
        {[&] {
             // An empty value still makes an attribute. The Read that follows finds it, logs an
             // empty line and returns true, unlike the Read of Other, which does not exist and
             // returns false.
             inputs.attribName = "Empty";
             inputs.value = "";
             return actions.Write();
         },
         "Valeur Ecrite : root.N1[Empty] = ", true},
        {[&] { return actions.Read(); }, "", true},
        {[&] { return actions.CopyNode(); },
         "Noeud \"root.N1\" copi\xC3\xA9 dans le noeud : \"root.NX\"", true},
        {[&] {
             inputs.nodeName = "Missing";
             return actions.CopyNode();
         },
         "Noeud source non existant dans ce fichier", false},
        {[&] {
             inputs.nodeName = "bad name";
             return actions.Write();
         },
         "Erreur: Utilisez des noms de noeud/attribue valide", false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].run(), steps[i].result) << "step " << i;
        // This one stops the test when it fails: had the action logged nothing, log[i] on the next
        // line would read past the end.
        ASSERT_EQ(log.size(), i + 1) << "one line per action";
        EXPECT_EQ(log[i], steps[i].line) << "step " << i;
    }
}

TEST_F(Actions, RefusedNodeNamesAddNoElement) {
    actions.Create();
    for (const char* bad : {"", "N 1", "1N", "a:b"}) {
        inputs.nodeName = bad;
        EXPECT_FALSE(actions.Write()) << bad;
        EXPECT_EQ(LastLine(), kWriteFailed);
    }
    EXPECT_FALSE(actions.XMLFile()->Modified());
    EXPECT_EQ(actions.XMLFile()->RootNode().ChildNodes().Count(), 0u);
}

TEST_F(Actions, ARefusedAttributeKeepsTheElementItCreatedAndIsSaved) {
    actions.Create();
    // N1 is a valid name, so Write creates the element before it gets to the attribute and is
    // refused there. The element stays and counts as a change, which is why the release saves it
    // although Write returned false.
    inputs.attribName = "bad attr";
    EXPECT_FALSE(actions.Write());
    EXPECT_EQ(LastLine(), kWriteFailed);
    EXPECT_TRUE(actions.XMLFile()->Modified());
    actions.ReleaseFile();
    EXPECT_EQ(Body(), "<root>\r\n<N1/>\r\n</root>\r\n") << "the skeleton's layout, one line more";
}

TEST_F(Actions, CopyIntoANewAndAnExistingTarget) {
    // NX has an attribute and a child of its own, so the result tells replacing from merging:
    // neither old nor gone may be left after the copy. Fresh does not exist yet and must be added
    // after the last child of the root.
    WriteFile(inputs.fileName, "<root><N1 a=\"1\"><c/></N1><NX old=\"x\"><gone/></NX></root>");
    actions.Create();
    actions.CopyNode();
    EXPECT_EQ(LastLine(), CopyLine("root.N1", "root.NX"));
    inputs.targetNodeName = "Fresh";
    actions.CopyNode();
    EXPECT_EQ(LastLine(), CopyLine("root.N1", "root.Fresh"));
    actions.Save();
    EXPECT_EQ(Body(),
              "<root><N1 a=\"1\"><c/></N1><NX a=\"1\"><c/></NX><Fresh a=\"1\"><c/></Fresh></root>");
}

TEST_F(Actions, CopyToAnInvalidTargetRaisesAndLogsNothing) {
    actions.Create();
    actions.Write();
    inputs.targetNodeName = "bad target";
    EXPECT_THROW(actions.CopyNode(), basicxml::EOleException);
    EXPECT_EQ(log.size(), 1u);
}

// What the file could not hold is refused at the action: Write logs its fixed line, Copy node
// raises in words, nothing is added, and the save that follows succeeds.
TEST_F(Actions, EditsTheFileCannotHoldAreRefusedAtTheAction) {
    // p and q stand for the same namespace, so p:x and q:x are the same attribute, which an
    // element may not hold twice. The encoding limits names to Latin-1 characters, while a value
    // can fall back on character references.
    const std::string original =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">\n<N1 p:x=\"1\"/>\n</root>\n";
    WriteFile(inputs.fileName, original);
    actions.Create();
    const std::vector<std::pair<std::string, std::string>> writes{
        {"N1", "\xE4\xB8\xAD"}, // a name ISO-8859-1 cannot write
        {"\xE4\xB8\xAD", "a"},  // an element of that name
        {"N1", "xmlns:xmlns"},  // a reserved prefix
        {"N1", "q:x"}};         // p:x under another prefix
    for (const auto& [node, attribute] : writes) {
        inputs.nodeName = node, inputs.attribName = attribute;
        EXPECT_FALSE(actions.Write()) << node << " " << attribute;
        EXPECT_EQ(LastLine(), kWriteFailed);
    }
    inputs.nodeName = "N1", inputs.targetNodeName = "\xE4\xB8\xAD";
    try {
        actions.CopyNode();
        ADD_FAILURE() << "the copy was accepted";
    } catch (const basicxml::EOleException& error) {
        EXPECT_STREQ(error.what(), "The element name \"\xE4\xB8\xAD\" cannot be written in this "
                                   "ISO-8859-1 file: names cannot use character references");
    }
    EXPECT_EQ(log.size(), writes.size());
    EXPECT_FALSE(actions.XMLFile()->Modified());
    // A Latin name is written as it is.
    inputs.nodeName = "N1", inputs.attribName = "\xC3\xA9t\xC3\xA9", inputs.value = "\xE4\xB8\xAD";
    EXPECT_TRUE(actions.Write());
    actions.Save();
    // E4 B8 AD is U+4E2D in UTF-8, decimal 20013, which Latin-1 lacks, so the value is saved as
    // &#20013;. The letter in the attribute name goes from the two bytes C3 A9 to the one byte E9.
    EXPECT_EQ(Body(), "<root xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">\n"
                      "<N1 p:x=\"1\" \xE9t\xE9=\"&#20013;\"/>\n</root>\n");
}

struct FailedCreateCase {
    const char* name;
    std::function<void(TempDir&, TTextInputs&)> arrange;
};

class FailedCreate : public Actions, public testing::WithParamInterface<FailedCreateCase> {};

// A failed Create leaves no file open and the panel and Save as they were.
TEST_P(FailedCreate, KeepsThePanelAndOpensNothing) {
    // The round with nothing opened before must come first: both rounds use the same actions, and
    // once a Create has worked the panel stays shown.
    for (const bool openedBefore : {false, true}) {
        if (openedBefore)
            actions.Create();
        // arrange overwrites the name, and the Create at the start of the second round needs the
        // good one again.
        const std::string good = inputs.fileName;
        GetParam().arrange(dir, inputs);
        EXPECT_THROW(actions.Create(), basicxml::Exception);
        EXPECT_FALSE(actions.FileOpen());
        EXPECT_EQ(actions.NodePanelVisible(), openedBefore);
        EXPECT_EQ(actions.SaveEnabled(), openedBefore);
        inputs.fileName = good;
    }
    // With no file open, Save, Read and Copy node say so; Write logs its line.
    EXPECT_THROW(actions.Save(), basicxml::Exception);
    EXPECT_THROW(actions.Read(), basicxml::Exception);
    EXPECT_THROW(actions.CopyNode(), basicxml::Exception);
    EXPECT_FALSE(actions.Write());
}

// The first three names cannot be created as files; the fourth file is written, but its <a> is
// still open when </root> comes, so it fails when it is parsed. A missing file is created, a
// missing folder is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCreate,
    testing::Values(
        FailedCreateCase{"emptyName", [](TempDir&, TTextInputs& in) { in.fileName = ""; }},
        FailedCreateCase{"folder",
                         [](TempDir& d, TTextInputs& in) { in.fileName = d.Path().string(); }},
        FailedCreateCase{"missingFolder",
                         [](TempDir& d, TTextInputs& in) { in.fileName = d.File("no/such.xml"); }},
        FailedCreateCase{"malformed",
                         [](TempDir& d, TTextInputs& in) {
                             in.fileName = d.File("bad.xml");
                             WriteFile(in.fileName, "<root><a></root>");
                         }}),
    testsupport::CaseName());

TEST_F(Actions, CreateAgainOnTheSameNameReloadsTheChange) {
    actions.Create();
    actions.Write();
    // The second Create saves the changed document and then loads the file again. In the other
    // order the skeleton would have been loaded and the Read would not find the attribute.
    actions.Create();
    actions.Read();
    EXPECT_EQ(LastLine(), "New value");
    EXPECT_FALSE(actions.XMLFile()->Modified());
}

TEST_F(Actions, AFailedAutomaticSaveOnCreateKeepsTheChangedDocumentOpen) {
    std::filesystem::create_directory(dir.File("sub"));
    inputs.fileName = dir.File("sub/Test.xml");
    actions.Create();
    actions.Write();
    // With its folder gone the open document cannot be saved, so Create stops before it touches
    // other.xml. Once the folder is back the same call saves the change and goes on to open
    // other.xml.
    std::filesystem::remove_all(dir.File("sub"));
    inputs.fileName = dir.File("other.xml");
    EXPECT_THROW(actions.Create(), basicxml::EOleException);
    ASSERT_TRUE(actions.FileOpen());
    EXPECT_EQ(actions.XMLFile()->FileName(), dir.File("sub/Test.xml"));
    EXPECT_TRUE(actions.XMLFile()->Modified());
    EXPECT_FALSE(std::filesystem::exists(dir.File("other.xml")));
    std::filesystem::create_directory(dir.File("sub"));
    actions.Create();
    EXPECT_NE(ReadFile(dir.File("sub/Test.xml")).find("Attrib1=\"New value\""), std::string::npos);
    EXPECT_EQ(actions.XMLFile()->FileName(), dir.File("other.xml"));
}

// The window asks before it saves over another program's changes: it must tell that refusal
// from every other failure, and SaveOverwriting must get past it.
TEST_F(Actions, ARefusalForAnotherProgramsChangesIsToldApartAndCanBeOverridden) {
    actions.Create();
    actions.Write();
    const std::string theirs = "<root><theirs/></root>";
    WriteFile(inputs.fileName, theirs);
    // Three answers in one: empty when the action raised nothing, true when it was refused because
    // the file changed on disk, false for another failure. A bare bool could not tell success from
    // an ordinary failure.
    const auto refusal = [this](auto action) -> std::optional<bool> {
        try {
            action();
        } catch (const std::exception& error) {
            return ChangedOnDisk(error);
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal([this] { actions.Save(); }), true);
    EXPECT_EQ(refusal([this] { actions.ReleaseFile(); }), true);
    EXPECT_EQ(ReadFile(inputs.fileName), theirs);
    EXPECT_TRUE(actions.XMLFile()->Modified());
    actions.SaveOverwriting();
    EXPECT_NE(ReadFile(inputs.fileName).find("Attrib1=\"New value\""), std::string::npos);
    EXPECT_FALSE(actions.XMLFile()->Modified());

    std::filesystem::create_directory(dir.File("sub"));
    inputs.fileName = dir.File("sub/Test.xml");
    actions.Create();
    actions.Write();
    std::filesystem::remove_all(dir.File("sub"));
    EXPECT_EQ(refusal([this] { actions.Save(); }), false);
    EXPECT_EQ(refusal([this] { actions.SaveOverwriting(); }), false);
    // Lets go of the change without saving it. The Save after it fails because no file is open,
    // which must not pass for a change on disk.
    actions.DiscardFile();
    EXPECT_EQ(refusal([this] { actions.Save(); }), false);
}

// A progress callback that says stop raises EAbort out of the action, for callers to tell it
// from a failure; what it leaves is what a failure at that point leaves.
TEST_F(Actions, ACancelRaisesEAbortAndLeavesWhatAFailureLeaves) {
    std::optional<basicxml::TProgressPhase> cancelIn = basicxml::TProgressPhase::Reading;
    // Returning false cancels. An empty optional equals no phase, so resetting cancelIn lets
    // everything run, and setting it cancels at the next report of that phase.
    actions.SetProgress([&](basicxml::TProgressPhase phase, std::uint64_t, std::uint64_t) {
        return phase != cancelIn;
    });
    EXPECT_THROW(actions.Create(), basicxml::EAbort);
    EXPECT_FALSE(actions.FileOpen());
    EXPECT_FALSE(actions.NodePanelVisible());
    EXPECT_FALSE(actions.SaveEnabled());

    cancelIn.reset();
    actions.Create();
    actions.Write();
    const std::string first = inputs.fileName;
    const std::string saved = ReadFile(first);
    cancelIn = basicxml::TProgressPhase::Writing;
    EXPECT_THROW(actions.Save(), basicxml::EAbort);
    EXPECT_TRUE(actions.XMLFile()->Modified());
    EXPECT_EQ(ReadFile(first), saved);

    // Cancelling the save of the changed document keeps it open, and the next file unopened.
    inputs.fileName = dir.File("other.xml");
    EXPECT_THROW(actions.Create(), basicxml::EAbort);
    ASSERT_TRUE(actions.FileOpen());
    EXPECT_EQ(actions.XMLFile()->FileName(), first);
    EXPECT_TRUE(actions.XMLFile()->Modified());
    EXPECT_FALSE(std::filesystem::exists(inputs.fileName));
    EXPECT_THROW(actions.ReleaseFile(), basicxml::EAbort);
    EXPECT_TRUE(actions.FileOpen());
    EXPECT_EQ(ReadFile(first), saved);
    // The document's callback refers to cancelIn, which goes before the fixture does.
    actions.DiscardFile();
}

// Copy node hears the progress callback too: a cancel while the copy is taken raises EAbort,
// logs nothing and changes nothing; once the copy is being added, a cancel is not heard.
TEST_F(Actions, ACopyCancelsOnlyWhileTheCopyIsTaken) {
    WriteFile(inputs.fileName, "<root><N1 a=\"1\"><c/><d/></N1></root>");
    std::optional<basicxml::TProgressPhase> cancelIn = basicxml::TProgressPhase::Copying;
    actions.SetProgress([&](basicxml::TProgressPhase phase, std::uint64_t, std::uint64_t) {
        return phase != cancelIn;
    });
    actions.Create();
    EXPECT_THROW(actions.CopyNode(), basicxml::EAbort);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(actions.XMLFile()->Modified());
    EXPECT_FALSE(actions.XMLFile()->FindRootChild("NX"));
    cancelIn = basicxml::TProgressPhase::Attaching;
    EXPECT_TRUE(actions.CopyNode());
    EXPECT_EQ(LastLine(), "Noeud \"root.N1\" copi\xC3\xA9 dans le noeud : \"root.NX\"");
    EXPECT_EQ(actions.XMLFile()->FindRootChild("NX").GetAttribute("a"), "1");
    // The document's callback refers to cancelIn, which goes before the fixture does.
    actions.DiscardFile();
}

TEST(Display, FullStopRuleAndTitle) {
    // A full stop is added after a letter or digit, but not after closing punctuation or to an
    // empty text. The last case ends in a two-byte UTF-8 letter, so a check of the last byte for
    // ASCII letters would miss it.
    const std::vector<std::pair<std::string, std::string>> messages{
        {"No file is open", "No file is open."},
        {"Line 3", "Line 3."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9."}};
    for (const auto& [message, shown] : messages)
        EXPECT_EQ(DisplayMessage(message), shown) << message;
    EXPECT_EQ(ApplicationTitle("/usr/bin/basicxml-tester"), "basicxml-tester");
    // The folder goes, and so does everything from the first dot on, not just the last extension:
    // My.Tester.bin gives My. BASIC, all capitals, becomes Basic, while basicxml-tester keeps its
    // small first letter.
    EXPECT_EQ(ApplicationTitle("/opt/My.Tester.bin"), "My");
    EXPECT_EQ(ApplicationTitle("BASIC"), "Basic");
}
