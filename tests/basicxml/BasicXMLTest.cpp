// The file object and the node functions, on small documents written by each test.
#include "basicxml/BasicXML.h"

#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "Skeleton.h"
#include "TempDir.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <tuple>

using namespace basicxml;
using testsupport::kSkeleton;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Each test works on one file at path, inside the directory dir, both inherited. Open writes the
// test's bytes and loads them, Body reads back what a save left, and Names sums up a node's
// children in one string. Release and ChangedOnDisk below build on this fixture and add
// parameters.
class XMLFile : public testing::Test, protected testsupport::LoadedDocument {
protected:
    // GoogleTest calls this once for each suite before its first test, so the library is ready
    // before any document is built. The parameterised fixtures derived from this class inherit it
    // and run it for their own suites.
    static void SetUpTestSuite() { InitializeLibrary(); }

    // Fixes the file class, so that tests pass the bytes alone. The call is qualified because this
    // function hides the base's template of the same name.
    std::unique_ptr<TCustomXMLFile> Open(const std::string& bytes) {
        return LoadedDocument::Open<TCustomXMLFile>(bytes);
    }
    // What the file holds after the XML declaration's line.
    // The saved file; these files have no declaration, and a save adds none.
    std::string Body() const { return ReadFile(path); }
    // Lists direct children alone, in document order, joined by commas without spaces. Text shows
    // as #text and a kept entity reference under its entity's name, so "c,e5" means an element c
    // followed by a reference to e5. A node without children gives an empty string.
    static std::string Names(const IXMLNode& node) {
        std::string names;
        const IXMLNodeList children = node.ChildNodes();
        for (std::size_t i = 0; i < children.Count(); ++i)
            names += (i ? "," : "") + children[i].NodeName();
        return names;
    }
};

} // namespace

TEST_F(XMLFile, SkeletonIsExactly57BytesAlsoOverAnExistingFile) {
    TBasicXMLFile::CreateEmptyFile(path);
    EXPECT_EQ(ReadFile(path), kSkeleton);
    EXPECT_EQ(kSkeleton.size(), 57u);
    // The old file is longer than the skeleton: if it were overwritten without being cut, 943 of
    // its 1000 bytes would remain after the 57 new ones.
    WriteFile(path, std::string(1000, 'x'));
    TBasicXMLFile::CreateEmptyFile(path);
    EXPECT_EQ(ReadFile(path), kSkeleton);
}

TEST_F(XMLFile, SkeletonThatCannotBeWrittenRaisesInOutError) {
    // The targets are a directory, a file whose parent directory does not exist, and an empty
    // name. The message has to quote the path it was given in each case.
    for (const std::string& bad : {dir.Path().string(), dir.File("missing/x.xml"), std::string()}) {
        // The error is examined only if one was caught; otherwise the helper's result is empty and
        // there is nothing to look into.
        if (const auto error = testsupport::ExpectThrowWithMessage<EInOutError>(
                [&] { TBasicXMLFile::CreateEmptyFile(bad); },
                testing::HasSubstr("\"" + bad + "\""))) {
            EXPECT_NE(error->ErrorCode(), 0);
            // A caller that catches the DOM's errors must not take this one for one of them.
            EXPECT_EQ(dynamic_cast<const EOleException*>(&*error), nullptr);
        }
    }
}

TEST_F(XMLFile, SkeletonLoadsAsAnEmptyRoot) {
    TBasicXMLFile::CreateEmptyFile(path);
    TCustomXMLFile file(path);
    ASSERT_TRUE(file.RootNode());
    EXPECT_EQ(file.RootNode().NodeName(), "root");
    EXPECT_EQ(file.RootNode().ChildNodes().Count(), 0u);
    EXPECT_EQ(file.RootNode().AttributeNodes().Count(), 0u);
    // Loading builds the whole tree but must not count as a change, or a file with auto-save on
    // would be rewritten merely for having been opened.
    EXPECT_FALSE(file.Modified());
    EXPECT_EQ(file.FileName(), path);
}

TEST_F(XMLFile, ConstructionFailuresRaiseTheStatedClasses) {
    EXPECT_THROW(TCustomXMLFile(""), EXMLDocError);
    EXPECT_THROW(TCustomXMLFile(dir.File("missing.xml")), EDOMParseError);
    EXPECT_THROW(TCustomXMLFile(dir.Path().string()), EDOMParseError);
    // The end tag of a is missing, so the parser meets the end of root while a is still open.
    WriteFile(path, "<root><a></root>");
    // Braces are needed here: TCustomXMLFile(path) as a statement of its own would declare a new
    // variable called path instead of opening the file.
    EXPECT_THROW(TCustomXMLFile{path}, EDOMParseError);
    // A load that fails must leave the file's bytes as they were.
    EXPECT_EQ(ReadFile(path), "<root><a></root>");
}

// The lookup takes the first of several matches, tells upper from lower case, and compares names
// without their prefix: "x" finds p:x. deep is a grandchild of the root, so it is not found.
TEST_F(XMLFile, FindRootChildLooksOnlyOneLevelDown) {
    auto file =
        Open("<root xmlns:p=\"urn:p\"><N1 n=\"first\"/><N1 n=\"second\"/><n2/><b><deep/></b>"
             "<p:x/></root>");
    EXPECT_EQ(file->FindRootChild("N1").GetAttribute("n"), "first");
    EXPECT_FALSE(file->FindRootChild("n1"));
    EXPECT_FALSE(file->FindRootChild("deep"));
    EXPECT_EQ(file->FindRootChild("x").NodeName(), "p:x");
    EXPECT_FALSE(file->Modified());
}

// With no NX under the root, the new element goes after Z, the last child, and not next to its
// source. Attributes, nested elements, text and comments all come along.
TEST_F(XMLFile, CopyNodeToAppendsANewTargetLast) {
    auto file = Open("<root><N1 a=\"1\" b=\"2\"><c><d/></c>text<!--k--></N1><Z/></root>");
    file->CopyNodeTo("NX", file->FindRootChild("N1"));
    EXPECT_TRUE(file->Modified());
    file->Save();
    EXPECT_EQ(Body(), "<root><N1 a=\"1\" b=\"2\"><c><d/></c>text<!--k--></N1><Z/>"
                      "<NX a=\"1\" b=\"2\"><c><d/></c>text<!--k--></NX></root>");
}

// Of two children named NX the first is the target. It keeps its place before N1 but loses its old
// attribute and child, while the second NX stays as it is.
TEST_F(XMLFile, CopyNodeToClearsAnExistingTargetThenFillsIt) {
    auto file =
        Open("<root><NX old=\"1\"><gone/></NX><N1 a=\"1\"><c/></N1><NX second=\"1\"/></root>");
    file->CopyNodeTo("NX", file->FindRootChild("N1"));
    file->Save();
    EXPECT_EQ(Body(), "<root><NX a=\"1\"><c/></NX><N1 a=\"1\"><c/></N1><NX second=\"1\"/></root>");
}

TEST_F(XMLFile, CopyNodeOntoItselfChangesNothing) {
    // Its end tag on a line of its own, after text: clearing it would lose that line break.
    const std::string body = "<root>\n  x <N1 a=\"1\">\n\t<c/>t\n    </N1></root>";
    auto file = Open(body);
    // Source and target are the same node here. Clearing the target first, as for other targets,
    // would destroy the content about to be copied.
    file->CopyNodeTo("N1", file->FindRootChild("N1"));
    EXPECT_FALSE(file->Modified());
    file->Save();
    EXPECT_EQ(Body(), body);
}

// The prefix p is declared on N1 itself, and the copy becomes its sibling, outside the reach of
// that declaration. Unless the declaration is copied too, p:a and p:c would have no namespace in
// the saved file.
TEST_F(XMLFile, CopyNodeCarriesNamespacesAlong) {
    auto file = Open("<root><N1 xmlns:p=\"urn:p\" p:a=\"1\"><p:c/></N1></root>");
    file->CopyNodeTo("NX", file->FindRootChild("N1"));
    // Taken before the save, so that the reloaded file is compared with the tree in memory and not
    // with another reading of the same bytes.
    const std::string inMemory = file->Document().CanonicalForm();
    file->Save();
    TCustomXMLFile again(path);
    EXPECT_EQ(again.Document().CanonicalForm(), inMemory);
    EXPECT_EQ(again.FindRootChild("NX").GetAttribute("p:a"), "1");
    EXPECT_EQ(Names(again.FindRootChild("NX")), "p:c");
}

TEST_F(XMLFile, CopyNodeToAnInvalidTargetNameChangesNothing) {
    auto file = Open("<root><N1 a=\"1\"/></root>");
    // The name is refused before an element is added, which the unchanged list of root children
    // and the unset Modified flag confirm.
    EXPECT_THROW(file->CopyNodeTo("bad name", file->FindRootChild("N1")), EOleException);
    EXPECT_FALSE(file->Modified());
    EXPECT_EQ(Names(file->RootNode()), "N1");
}

// A DTD whose entity e5 expands to 1,000,000 characters, so that a few references to it in a
// small file come near what the file may expand to (10,000,000 characters and ten per byte).
std::string MillionCharacterEntity() {
    std::string dtd = "<!DOCTYPE root [<!ENTITY e2 \"" + std::string(1000, 'x') + "\">";
    // Each level refers ten times to the one below: e2 has 1,000 characters, e3 10,000, e4 100,000
    // and e5 1,000,000. The declarations themselves take little more than a kilobyte.
    for (int level = 3; level <= 5; ++level) {
        dtd += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            dtd += "&e" + std::to_string(level - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]>";
}

// Gives count references in a row, each worth 1,000,000 characters once expanded: a count of 2
// gives "&e5;&e5;", eight bytes that stand for 2,000,000 characters.
std::string MillionReferences(int count) {
    std::string references;
    for (int i = 0; i < count; ++i)
        references += "&e5;";
    return references;
}

// A copy whose references the saved file could not expand is refused before the target is
// added or cleared; the copies' references count at every depth.
TEST_F(XMLFile, CopyPastTheEntityBudgetIsRefusedBeforeAnythingChanges) {
    // A holds nine references, eight inside c and one directly, so the document starts at
    // 9,000,000 characters and loads. One copy of A doubles that to 18,000,000.
    const std::string body = MillionCharacterEntity() + "<root><A><c>" + MillionReferences(8) +
                             "</c>&e5;</A><B>kept</B></root>";
    // The body is 1,272 bytes long, so the limit is 10,012,720 characters and the copy would
    // exceed it by 7,987,280. Computing both from the body keeps the expected message right when
    // the document is edited.
    const std::uint64_t limit = 10'000'000 + 10 * body.size();
    const std::string refusal = "The copy of <A> would take the document's entity references to "
                                "18000000 characters, " +
                                std::to_string(18'000'000 - limit) + " more than the " +
                                std::to_string(limit) +
                                " characters a document of this size may expand to: write the "
                                "text out, or nest fewer entity references";
    // Three ways into the same check: a target that must be added, one that must be cleared, and a
    // direct copy of content between nodes. The key labels the round in a failure.
    const std::map<std::string, std::function<void(TCustomXMLFile&)>> copies = {
        {"to a new target",
         [](TCustomXMLFile& file) { file.CopyNodeTo("NEW", file.FindRootChild("A")); }},
        {"to a target it clears",
         [](TCustomXMLFile& file) { file.CopyNodeTo("B", file.FindRootChild("A")); }},
        {"node content", [](TCustomXMLFile& file) {
             CopyNodeContent(file.FindRootChild("A"), file.FindRootChild("B"), true, true);
         }}};
    for (const auto& [name, copy] : copies) {
        SCOPED_TRACE(name);
        // Opened anew for each way of copying, so that one round cannot affect the next.
        auto file = Open(body);
        testsupport::ExpectThrowWithMessage<EOleException>([&] { copy(*file); }, refusal);
        EXPECT_FALSE(file->Modified());
        EXPECT_EQ(Names(file->RootNode()), "A,B");
        // B still has its text: the refusal came before the target was cleared.
        EXPECT_EQ(Names(file->FindRootChild("B")), "#text");
        file->Save();
        EXPECT_EQ(Body(), body);
    }
}

// Each accepted copy adds its references to the document's total, and the file it saves loads.
TEST_F(XMLFile, CopiesWithinTheEntityBudgetSaveAndEachCounts) {
    // A is worth 3,000,000 characters. With B the total is 6,000,000 and with C 9,000,000, both
    // within the limit; D would make it 12,000,000 and is refused.
    auto file = Open(MillionCharacterEntity() + "<root><A><c>" + MillionReferences(2) +
                     "</c>&e5;</A></root>");
    file->CopyNodeTo("B", file->FindRootChild("A"));
    file->CopyNodeTo("C", file->FindRootChild("A"));
    testsupport::ExpectThrowWithMessage<EOleException>(
        [&] { file->CopyNodeTo("D", file->FindRootChild("A")); },
        testing::HasSubstr("to 12000000 characters"));
    file->Save();
    const TCustomXMLFile again(path);
    EXPECT_EQ(Names(again.RootNode()), "A,B,C");
    // The copy keeps e5 as a reference node, not as a million characters of text, so the saved
    // file stays small.
    EXPECT_EQ(Names(again.FindRootChild("C")), "c,e5");
}

// A copy onto a target takes the references of what it clears off the total: copied again and
// again onto one target, the content stays within the budget.
TEST_F(XMLFile, CopiesOntoOneTargetCountOnlyWhatItHolds) {
    auto file = Open(MillionCharacterEntity() + "<root><A><c>" + MillionReferences(2) +
                     "</c>&e5;</A></root>");
    // If cleared content still counted, the third round would already reach 12,000,000 characters.
    // Counting what B holds now, the total stays at 6,000,000, three for A and three for B,
    // however often the copy is repeated.
    for (int i = 0; i < 5; ++i)
        file->CopyNodeTo("B", file->FindRootChild("A"));
    file->Save();
    const TCustomXMLFile again(path);
    EXPECT_EQ(Names(again.FindRootChild("B")), "c,e5");
}

// Content copied into another document's node is refused before the target is cleared.
TEST_F(XMLFile, CopyNodeContentIntoAnotherDocumentChangesNothing) {
    auto file = Open("<root><A a=\"1\"><c/></A></root>");
    const std::string otherPath = dir.File("other.xml");
    WriteFile(otherPath, "<root><B><kept/></B></root>");
    TCustomXMLFile other(otherPath);
    testsupport::ExpectThrowWithMessage<EOleException>(
        [&] {
            CopyNodeContent(file->FindRootChild("A"), other.FindRootChild("B"), true, true);
        },
        "The node belongs to another document");
    EXPECT_EQ(Names(other.FindRootChild("B")), "kept");
    EXPECT_FALSE(other.Modified());
}

TEST_F(XMLFile, CopyNodeContentWithANullNodeDoesNothing) {
    auto file = Open("<root><N1 a=\"1\"/></root>");
    // A null source must not be treated as empty content, which would clear the target N1.
    CopyNodeContent(IXMLNode(), file->FindRootChild("N1"), true, true);
    CopyNodeContent(file->FindRootChild("N1"), IXMLNode(), true, true);
    EXPECT_FALSE(file->Modified());
}

// The path starts at the root element, without a part for the document node above it, and the
// separator is the caller's choice. A null node has an empty path.
TEST_F(XMLFile, NodePathJoinsAncestorsBelowTheDocument) {
    auto file = Open("<root><N1><deep/></N1></root>");
    EXPECT_EQ(NodePath(IXMLNode(), '.'), "");
    EXPECT_EQ(NodePath(file->RootNode(), '.'), "root");
    EXPECT_EQ(NodePath(file->FindRootChild("N1"), '.'), "root.N1");
    EXPECT_EQ(NodePath(file->FindRootChild("N1").ChildNodes()[0], '/'), "root/N1/deep");
}

TEST_F(XMLFile, ReadAttributeTellsMissingFromEmpty) {
    auto file = Open("<root><N1 empty=\"\" full=\"v\"/></root>");
    const IXMLNode node = file->FindRootChild("N1");
    struct Case {
        IXMLNode node;
        std::string name;
        bool found;
        OleVariant value;
    };
    for (const Case& c :
         {Case{IXMLNode(), "full", false, std::nullopt}, Case{node, "missing", false, std::nullopt},
          Case{node, "", false, std::nullopt}, Case{node, "empty", true, ""},
          Case{node, "full", true, "v"}}) {
        // Filled beforehand so that the test sees the value being reset: where no attribute is
        // found, the caller must get a null value and not what the variable held before.
        OleVariant value = "stale";
        EXPECT_EQ(ReadAttribute(c.node, c.name, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(XMLFile, ProgressFollowsTheBytesReadWrittenAndChecked) {
    std::string bytes = "<root>";
    for (int i = 0; i < 20000; ++i)
        bytes += "<item n=\"" + std::to_string(i) + "\">text</item>";
    WriteFile(path, bytes + "</root>");
    // Declared before the file because the callback refers to it: locals are destroyed in reverse
    // order, so the map outlives the object that may still report to it.
    std::map<TProgressPhase, std::vector<std::pair<std::uint64_t, std::uint64_t>>> reports;
    TCustomXMLFile file(path,
                        [&reports](TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
                            reports[phase].emplace_back(done, total);
                            // True lets the work go on.
                            return true;
                        });
    file.Save();
    const std::uint64_t saved = ReadFile(path).size();
    // The last report of each phase. Reading ends at the size of the file, where 7 is the length
    // of the closing root tag added when it was written. Writing gives 0 as its total, and
    // Checking runs through the bytes just saved.
    const std::vector<std::tuple<TProgressPhase, std::uint64_t, std::uint64_t>> ends{
        {TProgressPhase::Reading, bytes.size() + 7, bytes.size() + 7},
        {TProgressPhase::Writing, saved, 0},
        {TProgressPhase::Checking, saved, saved}};
    for (const auto& [phase, done, total] : ends) {
        const auto& seen = reports[phase];
        ASSERT_FALSE(seen.empty());
        // Pairs compare by bytes done first, so a sorted list means that progress never steps back
        // within a phase.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), std::make_pair(done, total));
    }
}

// Each child and attribute of the source is one step, copied then attached; a cancel while
// the copies are taken leaves the document as it was, target or no target, and once they are
// attached, a cancel is not heard.
TEST_F(XMLFile, CopyNodeToTellsProgressAndCancelsOnlyBeforeChangingAnything) {
    // N1 has three children, c, the text t and d, and two attributes. The nested e is copied as
    // part of d and is no step of its own.
    const std::string body =
        "<root><N1 a=\"1\" b=\"2\"><c/>t<d><e/></d></N1><NX old=\"1\"/></root>";
    constexpr std::uint64_t kSteps = 5; // three children, two attributes
    for (const char* target : {"NX", "NEW"}) {
        // Rounds 0 to 5 cancel at that step of the copying, including the report before the first
        // step and the one after the last. Round 6 lets the copying finish and answers each
        // attaching report with a request to cancel.
        for (std::uint64_t cancelAt = 0; cancelAt <= kSteps + 1; ++cancelAt) {
            SCOPED_TRACE(std::string(target) + ", cancelled at " + std::to_string(cancelAt));
            WriteFile(path, body);
            std::vector<std::tuple<TProgressPhase, std::uint64_t, std::uint64_t>> reports;
            TCustomXMLFile file(path,
                                [&](TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
                                    // Loading and saving report through the same callback. Their
                                    // phases are not recorded and are answered with true, so a
                                    // cancel can strike the copy alone.
                                    const bool copying = phase == TProgressPhase::Copying;
                                    if (copying || phase == TProgressPhase::Attaching)
                                        reports.emplace_back(phase, done, total);
                                    // Last round: each report while attaching asks to
                                    // cancel, and none is heard.
                                    return cancelAt > kSteps ? phase != TProgressPhase::Attaching
                                                             : !(copying && done == cancelAt);
                                });
            if (cancelAt <= kSteps) {
                EXPECT_THROW(file.CopyNodeTo(target, file.FindRootChild("N1")), EAbort);
                EXPECT_FALSE(file.Modified());
                EXPECT_EQ(Names(file.RootNode()), "N1,NX");
                file.Save();
                EXPECT_EQ(Body(), body);
                // Reports start at 0 and stop with the one that cancelled: a cancel at 2 leaves
                // the three reports 0, 1 and 2. A report of attaching would make the count too
                // high.
                EXPECT_EQ(reports.size(), cancelAt + 1);
                continue;
            }
            file.CopyNodeTo(target, file.FindRootChild("N1"));
            EXPECT_EQ(file.FindRootChild(target).GetAttribute("b"), "2");
            EXPECT_EQ(Names(file.FindRootChild(target)), "c,#text,d");
            // Both phases report 0 to 5, which makes twelve in all: copying fills indexes 0 to 5
            // and attaching 6 to 11.
            ASSERT_EQ(reports.size(), 2 * (kSteps + 1));
            for (std::uint64_t i = 0; i <= kSteps; ++i) {
                EXPECT_EQ(reports[i], std::make_tuple(TProgressPhase::Copying, i, kSteps));
                EXPECT_EQ(reports[kSteps + 1 + i],
                          std::make_tuple(TProgressPhase::Attaching, i, kSteps));
            }
        }
    }
}

// Compares the whole set of options, so that setting or clearing auto-save by assigning the set,
// instead of changing one flag, would show up.
TEST_F(XMLFile, SetAutoSaveTouchesNoOtherOption) {
    auto file = Open("<root/>");
    const auto before = file->Document().Options();
    file->SetAutoSave(true);
    EXPECT_EQ(file->Document().Options(), before | xmldoc::doAutoSave);
    file->SetAutoSave(false);
    EXPECT_EQ(file->Document().Options(), before);
}

// One way to reach Release: whether auto-save is on, whether the document is changed, whether it
// is saved first, and whether Release should then write the file.
struct ReleaseCase {
    const char* name;
    bool autoSave;
    bool change;
    bool saveFirst;
    bool fileRewritten;
};

class Release : public XMLFile, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(Release, WritesOnlyAChangedDocumentWithAutoSaveOn) {
    const ReleaseCase& c = GetParam();
    // Laid out so that a save reproduces it byte for byte, with its declaration and line breaks.
    // The content is therefore the same in all cases, and only the file's stamp shows a write.
    const std::string original = "<?xml version=\"1.0\"?>\n<root a=\"1\">\n</root>\n";
    auto file = Open(original);
    file->SetAutoSave(c.autoSave);
    if (c.change)
        file->RootNode().SetAttribute("a", "1"); // the same value still counts as a change
    if (c.saveFirst)
        file->Save();
    // An unchanged value saves the same bytes: a write shows as a new file (a save renames one
    // over the old) or a new modification time (the file's is set back an hour first).
    testsupport::AgeFile(path, std::chrono::hours(1));
    // Identifies the file by inode and modification time to the nanosecond. A failed stat is
    // reported as a test failure instead of passing unnoticed.
    const auto stamp = [this] {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return std::make_tuple(info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    // Taken after the file was aged, so that the ageing itself does not look like a write by
    // Release.
    const auto before = stamp();
    // Ageing altered the file's times after it was opened, but not its bytes, so a save due here
    // is not refused as a change by another program.
    file->Release();
    EXPECT_TRUE(file->Released());
    EXPECT_EQ(stamp() != before, c.fileRewritten);
    EXPECT_EQ(ReadFile(path), original);
    // Once released, the object no longer gives access to the tree.
    EXPECT_THROW(file->RootNode(), EXMLDocError);
}

// Release writes in the first case alone. Each of the others takes away one condition: no change,
// no auto-save, or a change already saved, after which the document no longer counts as modified.
INSTANTIATE_TEST_SUITE_P(Cases, Release,
                         testing::Values(ReleaseCase{"autoSaveAfterChange", true, true, false,
                                                     true},
                                         ReleaseCase{"autoSaveNoChange", true, false, false, false},
                                         ReleaseCase{"noAutoSave", false, true, false, false},
                                         ReleaseCase{"rightAfterSave", true, true, true, false}),
                         testsupport::CaseName());

TEST_F(XMLFile, DestructorSavesAChangedDocumentWithAutoSave) {
    {
        auto file = Open("<root/>");
        file->SetAutoSave(true);
        file->RootNode().AddChild("N1");
    }
    EXPECT_EQ(Body(), "<root><N1/></root>");
}

TEST_F(XMLFile, FailedReleaseKeepsTheObjectOpenAndUsable) {
    std::filesystem::create_directory(dir.File("sub"));
    // Set before Open, so that the document lives in a directory the test can remove without
    // losing dir.
    path = dir.File("sub/test.xml");
    auto file = Open("<root/>");
    file->SetAutoSave(true);
    file->RootNode().AddChild("N1");
    // With its directory gone the save has nowhere to write, which makes Release fail while a
    // change is pending.
    std::filesystem::remove_all(dir.File("sub"));
    EXPECT_THROW(file->Release(), EOleException);
    EXPECT_FALSE(file->Released());
    EXPECT_TRUE(file->FindRootChild("N1"));
    // The directory comes back but the file does not. The second Release still succeeds and writes
    // the change that was kept in memory.
    std::filesystem::create_directory(dir.File("sub"));
    file->Release();
    EXPECT_EQ(Body(), "<root><N1/></root>");
}

// What another program does to the file while the document is open, and whether a save goes on
// then. The file was last written an hour before it was opened, unless the case says otherwise.
struct ChangedOnDiskCase {
    const char* name;
    // Plain function pointers suffice, since the lambdas in the table capture nothing and convert
    // to them.
    void (*otherProgram)(const std::string& path);
    void (*save)(TCustomXMLFile& file);
    // True where the save must go through, false where it must be refused with the file left as
    // the other program wrote it.
    bool saved;
    // The default lets most rows leave this out; one row sets it to skip the ageing of the file.
    bool writtenJustBeforeOpening = false;
};

const std::string kOpened = "<root a=\"1\"/>";
// Differs from kOpened in one digit, so both are 13 bytes long and a comparison of sizes cannot
// tell them apart. kOther, with its extra attribute, is 24 bytes.
const std::string kOtherOfTheSameSize = "<root a=\"2\"/>";
const std::string kOther = "<root a=\"1\" b=\"theirs\"/>";

void Nothing(const std::string&) {}
void WriteOther(const std::string& path) {
    WriteFile(path, kOther);
}
void WriteOtherOfTheSameSize(const std::string& path) {
    WriteFile(path, kOtherOfTheSameSize);
}
// Replaces the file by another one, as programs do that save through a temporary file, where
// WriteFile writes to the path itself. The temporary name is used up by the rename, so the
// directory again holds one entry, as the test counts on.
void RenameOver(const std::string& path, const std::string& bytes) {
    WriteFile(path + ".new", bytes);
    std::filesystem::rename(path + ".new", path);
}
void Save(TCustomXMLFile& file) {
    file.Save();
}
void SaveOverwriting(TCustomXMLFile& file) {
    file.SaveOverwriting();
}
// Not called Release, which is already the name of a fixture class above.
void ReleaseIt(TCustomXMLFile& file) {
    file.Release();
}

class ChangedOnDisk : public XMLFile, public testing::WithParamInterface<ChangedOnDiskCase> {};

TEST_P(ChangedOnDisk, ASaveGoesOnOnlyWhereItLosesNothing) {
    const ChangedOnDiskCase& c = GetParam();
    WriteFile(path, kOpened);
    if (!c.writtenJustBeforeOpening)
        testsupport::AgeFile(path, std::chrono::hours(1));
    auto file = std::make_unique<TCustomXMLFile>(path);
    // Needed for the rows that call Release, which writes a changed document only with auto-save
    // on.
    file->SetAutoSave(true);
    // Gives the document a change of its own, so that a refused save has something to keep and an
    // accepted one something to write.
    file->RootNode().SetAttribute("a", "mine");
    const std::string mine = file->Document().CanonicalForm();
    c.otherProgram(path);
    // What the refused save has to leave alone. It is read after the other program has acted; a
    // deleted file reads as nothing.
    const std::string theirs = std::filesystem::exists(path) ? ReadFile(path) : "";
    if (c.saved) {
        c.save(*file);
        // Reads the file again through a separate object, so the comparison is with what reached
        // the disk and not with the tree in memory.
        EXPECT_EQ(TCustomXMLFile(path).Document().CanonicalForm(), mine);
        // A row may have released the object, so its state is asked for only while it is open.
        if (!file->Released()) {
            EXPECT_FALSE(file->Modified());
        }
        return;
    }
    if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
            [&] { c.save(*file); },
            testing::AllOf(testing::HasSubstr("\"" + path + "\""),
                           testing::HasSubstr("another program changed it"),
                           testing::HasSubstr("saving would overwrite those changes")))) {
        // The code lets a caller tell this refusal from other failed saves without reading the
        // message.
        EXPECT_EQ(error->ErrorCode(), DOM_E_CHANGED_ON_DISK);
    }
    EXPECT_EQ(ReadFile(path), theirs);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left behind";
    // Stops the test here if the object was released, since the lines below need its document.
    ASSERT_FALSE(file->Released());
    EXPECT_TRUE(file->Modified());
    // The refusal loses neither side: the file keeps the other program's bytes and the document
    // keeps its own change, still marked as modified.
    EXPECT_EQ(file->Document().CanonicalForm(), mine);
    file->SetAutoSave(false); // else the destructor would try once more, and say so
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedOnDisk,
    testing::Values(
        ChangedOnDiskCase{"untouched", Nothing, Save, true},
        ChangedOnDiskCase{"otherBytes", WriteOther, Save, false},
        ChangedOnDiskCase{"replacedByOtherBytes",
                          [](const std::string& path) { RenameOver(path, kOther); }, Save, false},
        // Only the status time tells this one: the modification time is set back as it was.
        ChangedOnDiskCase{"otherBytesOfTheSameSizeAndTime",
                          [](const std::string& path) {
                              // Read before the write and put back after it. With size and
                              // modification time equal, a check of those two alone would miss the
                              // change.
                              const auto time = std::filesystem::last_write_time(path);
                              WriteOtherOfTheSameSize(path);
                              std::filesystem::last_write_time(path, time);
                          },
                          Save, false},
        // Likely within one tick of the clock that stamps files, where the kernel does not refine
        // the times of files just looked at: then nothing but the bytes tells.
        ChangedOnDiskCase{"otherBytesRightAfterOpening", WriteOtherOfTheSameSize, Save, false,
                          true},
        ChangedOnDiskCase{"touched",
                          [](const std::string& path) {
                              // The time is new but the bytes are the same, so no one's work would
                              // be lost and the save goes on.
                              std::filesystem::last_write_time(
                                  path, std::filesystem::file_time_type::clock::now());
                          },
                          Save, true},
        ChangedOnDiskCase{"replacedBySameBytes",
                          [](const std::string& path) { RenameOver(path, kOpened); }, Save, true},
        ChangedOnDiskCase{"writtenBackUnchanged",
                          [](const std::string& path) {
                              // The file was changed in between but ends with the bytes that were
                              // loaded. What counts is its content at the time of the save.
                              WriteOther(path);
                              WriteFile(path, kOpened);
                          },
                          Save, true},
        ChangedOnDiskCase{"deleted", [](const std::string& path) { std::filesystem::remove(path); },
                          Save, true},
        ChangedOnDiskCase{"overwrittenOnRequest", WriteOther, SaveOverwriting, true},
        ChangedOnDiskCase{"savedAgainAfterOverwriting", WriteOther,
                          [](TCustomXMLFile& file) {
                              // After the forced save the file on disk is the document's own, so
                              // the plain save that follows must not be refused on account of the
                              // earlier change.
                              file.SaveOverwriting();
                              file.Save();
                          },
                          true},
        ChangedOnDiskCase{"savedTwice", Nothing,
                          [](TCustomXMLFile& file) {
                              // The first save changes the file's stamp itself. The second must
                              // recognise that as its own work and not as another program's.
                              file.Save();
                              file.Save();
                          },
                          true},
        ChangedOnDiskCase{"releasedAfterOtherBytes", WriteOther, ReleaseIt, false},
        ChangedOnDiskCase{"releasedAfterDeletion",
                          [](const std::string& path) { std::filesystem::remove(path); }, ReleaseIt,
                          true}),
    testsupport::CaseName());
