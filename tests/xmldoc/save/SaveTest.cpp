// Saving: the bytes written, encodings kept, and a file that is never left half written.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "Skeleton.h"
#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace xmldoc;
using testsupport::LoadedDocument;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Reads with a document of its own, so the result rests on the file alone and not on anything the
// saving document still holds in memory.
std::string Reloaded(const std::string& path) {
    TXMLDocument doc;
    doc.LoadFromFile(path);
    return doc.CanonicalForm();
}

// A document large enough that loading and saving it report progress more than once.
std::string ManyItems() {
    // With 20,000 items this comes to 328,897 bytes. The cancel tests rely on the size: a file too
    // small to report a phase would never give their callback the chance to refuse it.
    std::string bytes = "<r>";
    for (int i = 0; i < 20000; ++i)
        bytes += "<item n=\"" + std::to_string(i) + "\"/>";
    return bytes + "</r>";
}

} // namespace

TEST(Save, KeepsTheSkeletonsLayoutAroundANewChild) {
    LoadedDocument loaded(testsupport::kSkeleton, "a.xml");
    const TempDir& dir = loaded.dir;
    TXMLDocument& doc = loaded.doc;
    doc.DocumentElement().AddChild("N1").SetAttribute("Attrib1", "New value");
    doc.SaveToFile(dir.File("a.xml"));
    // Compares the whole file, so the CRLF line ends and the breaks around the new child count as
    // much as the element itself.
    EXPECT_EQ(ReadFile(dir.File("a.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n"
              "<N1 Attrib1=\"New value\"/>\r\n</root>\r\n");
    EXPECT_FALSE(doc.Modified());
    // FileName is compared with the full path given to SaveToFile, not with the bare name a.xml.
    EXPECT_EQ(doc.FileName(), dir.File("a.xml"));
}

struct RoundTripCase {
    const char* name;
    std::string bytes;
    // Compared as raw bytes in the file's own encoding, so a case in UTF-16 has to spell out the
    // zero bytes.
    std::string mustStay; // bytes the saved file must still hold
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Loaded, changed, saved and loaded again: the change is there and nothing else moved.
TEST_P(RoundTrip, KeepsEverythingElse) {
    const RoundTripCase& c = GetParam();
    LoadedDocument loaded(c.bytes);
    const std::string& path = loaded.path;
    TXMLDocument& doc = loaded.doc;
    IXMLNode added = doc.DocumentElement().AddChild("added");
    // Values are passed as UTF-8 whatever the file's encoding: in the ISO-8859-1 case the two
    // bytes C3 A9 have to reach the file as the single byte E9 and come back as two. The rest of
    // the value needs escaping inside an attribute.
    added.SetAttribute("v", "\xC3\xA9t\xC3\xA9 & <\"'>");
    const std::string inMemory = doc.CanonicalForm();
    doc.SaveToFile(path);
    EXPECT_EQ(Reloaded(path), inMemory);
    // The canonical form compares content as it was read; this looks at the bytes, so the encoding
    // and the way the old parts were written have to survive as well.
    EXPECT_NE(ReadFile(path).find(c.mustStay), std::string::npos) << ReadFile(path);
    TXMLDocument again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.DocumentElement().ChildNodes().FindNode("added").GetAttribute("v"),
              "\xC3\xA9t\xC3\xA9 & <\"'>");
}

// The UTF-16 strings give their lengths, 18 bytes and 8 bytes, because a std::string made from the
// literal alone would end at the first zero byte. Where mustStay ends in "<added", the new child
// has to follow the old content directly: whitespace put in between would change mixed or
// preserved text.
INSTANTIATE_TEST_SUITE_P(
    Documents, RoundTrip,
    testing::Values(
        RoundTripCase{"namespaces",
                      "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a p:x=\"1\">t</p:a><b/></r>",
                      "<p:a p:x=\"1\">t</p:a>"},
        RoundTripCase{"iso88591",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"\xE9\">caf\xE9</r>",
                      "encoding=\"ISO-8859-1\"?>\n<r a=\"\xE9\">caf\xE9<added"},
        RoundTripCase{"utf16", std::string("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 18),
                      std::string("<\0r\0>\0\xE9\0", 8)},
        RoundTripCase{
            "doctypeAndEntities",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"ent\">\n"
            "<!ATTLIST r d CDATA \"dflt\">\n]>\n<r>&e;<![CDATA[<c>]]><!--k--><?pi x?></r>",
            "<r>&e;<![CDATA[<c>]]><!--k--><?pi x?>"},
        RoundTripCase{"preservedSpace", "<r xml:space=\"preserve\">  <a> </a>\n</r>",
                      "<r xml:space=\"preserve\">  <a> </a>\n<added"}),
    testsupport::CaseName());

TEST(Save, KeepsPermissionsAndWritesThroughSymbolicLinks) {
    TempDir dir;
    const std::string real = dir.File("real.xml");
    WriteFile(real, "<r/>");
    ::chmod(real.c_str(), 0640);
    // The target is relative and is resolved from the folder of the link, so it means real.xml
    // beside it.
    std::filesystem::create_symlink("real.xml", dir.File("link.xml"));
    TXMLDocument doc;
    doc.LoadFromFile(dir.File("link.xml"));
    doc.DocumentElement().SetAttribute("a", "1");
    doc.SaveToFile(dir.File("link.xml"));
    // A save that put its new file under the name it was given would replace the link and leave
    // real.xml with the old content. The three checks together show that the link, the target's
    // new content and the target's mode are all kept.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
    EXPECT_NE(ReadFile(real).find("a=\"1\""), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The two entries are real.xml and its link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file is left behind";
}

// A file the save makes anew takes the process's umask, as any program's new file would; the
// save learns the mask without setting it.
TEST(Save, ANewFileTakesTheUmask) {
    TempDir dir;
    const std::string path = dir.File("new.xml");
    WriteFile(path, "<r/>");
    TXMLDocument doc;
    doc.LoadFromFile(path);
    // With the file gone after loading there is no old mode to take over, so the save has to
    // choose the permissions of a new file.
    std::filesystem::remove(path);
    const mode_t before = ::umask(027);
    doc.DocumentElement().SetAttribute("a", "1");
    doc.SaveToFile(path);
    // umask can only be read by setting it, so this one call restores the old mask and returns the
    // one the save left behind.
    EXPECT_EQ(::umask(before), 027u) << "the save leaves the umask as it was";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640: the group loses write and others lose everything. A
    // temporary file's private 0600 kept by mistake would fail here.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Save, HardLinkedFilesAreWrittenInPlace) {
    TempDir dir;
    WriteFile(dir.File("a.xml"), "<r/>");
    std::filesystem::create_hard_link(dir.File("a.xml"), dir.File("b.xml"));
    TXMLDocument doc;
    doc.LoadFromFile(dir.File("a.xml"));
    doc.DocumentElement().SetAttribute("a", "1");
    doc.SaveToFile(dir.File("a.xml"));
    // Equal content under both names shows that they are still one file; after a replacement under
    // a.xml, b.xml would still read "<r/>".
    EXPECT_EQ(ReadFile(dir.File("b.xml")), ReadFile(dir.File("a.xml")));
    EXPECT_NE(ReadFile(dir.File("b.xml")).find("a=\"1\""), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no recovery copy is left behind";
}

// Rewritten in place, the file is touched only after its new content is whole in a copy: until
// then a cancel leaves the file as it was and no copy; from then on the save cannot be
// cancelled, and says so by its phase.
TEST(Progress, AnInPlaceSaveCanBeCancelledUntilTheFileIsRewritten) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    const std::string bytes = ManyItems();
    WriteFile(path, bytes);
    std::filesystem::create_hard_link(path, dir.File("link.xml"));
    // Rewriting has to come last. It is the pass whose save goes through and changes the file,
    // while the two before it compare the file with the bytes written at the start.
    for (const TProgressPhase cancelled :
         {TProgressPhase::Writing, TProgressPhase::Checking, TProgressPhase::Rewriting}) {
        TXMLDocument doc;
        std::vector<TProgressPhase> phases;
        std::uint64_t rewritten = 0, rewriteTotal = 0;
        // Set before loading, so the callback sees the Reading phase too; it lets that pass, as
        // Reading is not among the phases cancelled here.
        doc.SetProgress([&](TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
            // Keeps one entry for each run of reports from the same phase, so back() is the phase
            // the save ended in.
            if (phases.empty() || phases.back() != phase)
                phases.push_back(phase);
            if (phase == TProgressPhase::Rewriting)
                std::tie(rewritten, rewriteTotal) = std::pair(done, total);
            // Returning false asks for the cancel. In the Rewriting phase the answer is ignored
            // and the save runs to its end, since stopping there would leave the file half
            // written.
            return phase != cancelled;
        });
        doc.LoadFromFile(path);
        doc.DocumentElement().SetAttribute("a", "1");
        if (cancelled != TProgressPhase::Rewriting) {
            EXPECT_THROW(doc.SaveToFile(path), EAbort);
            EXPECT_TRUE(doc.Modified());
            EXPECT_EQ(ReadFile(path), bytes);
        } else {
            doc.SaveToFile(path);
            EXPECT_FALSE(doc.Modified());
            EXPECT_EQ(ReadFile(path), doc.SaveToString());
            EXPECT_EQ(phases.back(), TProgressPhase::Rewriting);
            // The last report has to reach its total, and the total has to be the size of the
            // file. The second comparison also rules out that both are still zero because no
            // report came.
            EXPECT_EQ(rewritten, rewriteTotal);
            EXPECT_EQ(rewriteTotal, ReadFile(path).size());
        }
        // Holds on each pass: after a cancel both names read the old bytes, after the full save
        // both read the new ones.
        EXPECT_EQ(ReadFile(dir.File("link.xml")), ReadFile(path));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  2)
            << "no recovery copy is left behind";
    }
}

// Pipes and devices cannot be replaced, and writing into them keeps nothing safe.
TEST(Save, WhatIsNotARegularFileIsRefusedInWords) {
    LoadedDocument loaded("<r/>");
    const std::string pipe = loaded.dir.File("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Nobody reads from the pipe, and opening a pipe for writing normally waits for a reader. The
    // refusal therefore has to come before such an open, or the test would hang instead of
    // failing.
    for (const std::string& target : {pipe, std::string("/dev/null")}) {
        testsupport::ExpectThrowWithMessage<EOleException>(
            [&] { loaded.doc.SaveToFile(target); },
            testing::HasSubstr("\"" + target + "\": it is not a regular file"));
    }
    // The pipe must not have been swapped for a regular file of the same name either.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(Save, AFailedSaveKeepsTheOldFileAndTheDocumentModified) {
    LoadedDocument loaded("<r/>", "a.xml");
    const TempDir& dir = loaded.dir;
    TXMLDocument& doc = loaded.doc;
    doc.DocumentElement().SetAttribute("a", "1");
    // Two ways a target cannot be written: a folder that does not exist, and a path that is itself
    // a folder. The message has to name the path that was asked for, not a temporary one.
    for (const std::string& bad : {dir.File("missing/folder.xml"), dir.Path().string()}) {
        if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
                [&] { doc.SaveToFile(bad); }, testing::HasSubstr(bad))) {
            // The error is looked at only if the expected exception was thrown; otherwise the
            // helper's result is empty.
            EXPECT_NE(error->ErrorCode(), 0);
        }
        EXPECT_TRUE(doc.Modified());
    }
    // The file the document was loaded from was not the target of either save and has to be left
    // alone.
    EXPECT_EQ(ReadFile(dir.File("a.xml")), "<r/>");
}

TEST(Close, SavesAChangedDocumentOnlyWithAutoSave) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    for (const bool autoSave : {false, true}) {
        // Written anew on each pass, so the pass with doAutoSave does not start from what the
        // first one left.
        WriteFile(path, "<r/>");
        TXMLDocument doc;
        doc.LoadFromFile(path);
        if (autoSave)
            doc.SetOptions(doc.Options() | doAutoSave);
        doc.DocumentElement().SetAttribute("a", "1");
        doc.Close();
        EXPECT_FALSE(doc.Active());
        // One comparison serves both passes: the file must differ from "<r/>" exactly when
        // doAutoSave is set.
        EXPECT_EQ(ReadFile(path) != "<r/>", autoSave);
    }
}

TEST(Close, AFailedAutomaticSaveRaisesAndKeepsTheDocumentOpen) {
    TempDir dir;
    const std::string path = dir.File("sub/a.xml");
    std::filesystem::create_directory(dir.File("sub"));
    WriteFile(path, "<r/>");
    TXMLDocument doc;
    doc.LoadFromFile(path);
    doc.SetOptions(doc.Options() | doAutoSave);
    doc.DocumentElement().SetAttribute("a", "1");
    // Takes away the folder as well as the file, so the save inside Close has no place to write
    // to.
    std::filesystem::remove_all(dir.File("sub"));
    EXPECT_THROW(doc.Close(), EOleException);
    EXPECT_TRUE(doc.Active());
    EXPECT_TRUE(doc.Modified());
    // Restoring the folder is enough: the document still holds its change and its path, so calling
    // Close again saves it and creates the file.
    std::filesystem::create_directory(dir.File("sub"));
    doc.Close();
    EXPECT_NE(ReadFile(path).find("a=\"1\""), std::string::npos);
}

TEST(Progress, CancellingALoadOrASaveLeavesEverythingAsItWas) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    const std::string bytes = ManyItems();
    WriteFile(path, bytes);
    // The passes share one file that is written only once, so each cancel also has to leave it fit
    // for the next pass to load.
    for (const TProgressPhase cancelled :
         {TProgressPhase::Reading, TProgressPhase::Writing, TProgressPhase::Checking}) {
        TXMLDocument doc;
        doc.SetProgress([cancelled](TProgressPhase phase, std::uint64_t, std::uint64_t) {
            return phase != cancelled;
        });
        if (cancelled == TProgressPhase::Reading) {
            EXPECT_THROW(doc.LoadFromFile(path), EAbort);
            // A cancelled load leaves no half-read document open, and with none there is nothing
            // to save, so this pass ends here.
            EXPECT_FALSE(doc.Active());
            continue;
        }
        doc.LoadFromFile(path);
        doc.DocumentElement().SetAttribute("a", "1");
        EXPECT_THROW(doc.SaveToFile(path), EAbort);
        EXPECT_TRUE(doc.Modified());
        EXPECT_EQ(ReadFile(path), bytes);
        // Only a.xml may remain. Cancelling in the Checking phase comes after the new bytes were
        // made, so whatever the save set up for them has to be cleaned away.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "no temporary file is left behind";
    }
}

// UTF-7 writes '<' as "+ADw-": a parser could not find the markup of a changed document written
// in it. The save says so; an unchanged one still writes the bytes as they were read.
TEST(Save, AnEncodingThatHidesTheMarkupIsRefusedInWords) {
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<r/>\n";
    LoadedDocument loaded(bytes);
    // Without a change the original bytes are enough and nothing has to be encoded, which is why
    // the same encoding passes here and is refused after the attribute is set.
    loaded.doc.SaveToFile(loaded.path);
    EXPECT_EQ(ReadFile(loaded.path), bytes);
    loaded.doc.DocumentElement().SetAttribute("a", "1");
    testsupport::ExpectThrowWithMessage<EOleException>(
        [&] { loaded.doc.SaveToFile(loaded.path); },
        testing::HasSubstr("Cannot write the encoding \"UTF-7\""));
    EXPECT_TRUE(loaded.doc.Modified());
    // The refusal comes before the file is touched, so the old content can still be read after the
    // error.
    EXPECT_EQ(ReadFile(loaded.path), bytes);
}

// The parser reads some encoding names through extra converters of its own that lose text
// where a chunk of the file ends inside a character; nothing could write such a file back.
TEST(Load, AnEncodingOnlyTheParsersOwnConvertersKnowIsRefusedInWords) {
    // Created without a document, so that the failing load happens inside the lambda, where the
    // exception is expected, and not in the constructor.
    testsupport::LoadedDocument loaded;
    // The content is valid UTF-8; it is the name with the dot that is refused. Loading fails at
    // once, so nobody can edit a document that could not be saved afterwards.
    testsupport::ExpectThrowWithMessage<EDOMParseError>(
        [&] { loaded.Load("<?xml version=\"1.0\" encoding=\"UTF.8\"?>\n<r>\xC3\xA9</r>\n"); },
        testing::HasSubstr("The encoding \"UTF.8\" is not one this program can read and write"));
}
