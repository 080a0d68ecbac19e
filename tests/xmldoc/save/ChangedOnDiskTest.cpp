// How a save tells that another program changed the file: the stamp where it can be trusted, the
// bytes where it cannot, on every way a file is replaced.
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "save/FileReplacement.h"
#include "shared/FileVersion.h"
#include "xmldoc/Errors.h"
#include "xmldoc/XMLDocument.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace xmldoc;
using namespace xmldoc::detail;
using testsupport::AgeFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The last piece may be shorter, since substr stops at the end of the bytes. Empty bytes add
// nothing, so the result is the hash of no input, and a piece of 0 would loop forever.
std::uint64_t HashOf(std::string_view bytes, std::size_t piece) {
    ContentHash hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Add(bytes.substr(at, piece));
    return hash.Value();
}

std::string RandomBytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(16);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Passes only if save throws EOleException with the quoted path directly before the words about
// another program. The error code is compared only when the helper hands an error back.
void ExpectRefused(const std::function<void()>& save, const std::string& path) {
    if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
            save, testing::HasSubstr("\"" + path + "\": another program changed it"))) {
        EXPECT_EQ(error->ErrorCode(), DOM_E_CHANGED_ON_DISK);
    }
}

} // namespace

TEST(ContentHash, DependsOnTheBytesNotOnHowTheyAreCut) {
    // 100013 bytes are 3125 stripes of 32 and a tail of 13, so both whole stripes and a remainder
    // are hashed.
    const std::string bytes = RandomBytes(100000 + 13);
    const std::uint64_t whole = HashOf(bytes, bytes.size());
    // The sizes lie on and around the 8-byte lane and the 32-byte stripe, so pieces end inside
    // them as well as on their edges; 65537 leaves a second piece of 34476 bytes.
    for (const std::size_t piece : {1u, 7u, 8u, 31u, 32u, 33u, 4096u, 65537u})
        EXPECT_EQ(HashOf(bytes, piece), whole) << piece;
    // An empty piece, whether it comes first or in the middle of a stripe, must leave the state as
    // it was.
    ContentHash withEmptyPieces;
    for (const std::string_view piece : {std::string_view(), std::string_view(bytes).substr(0, 5),
                                         std::string_view(), std::string_view(bytes).substr(5)})
        withEmptyPieces.Add(piece);
    EXPECT_EQ(withEmptyPieces.Value(), whole);
}

TEST(ContentHash, TellsEveryChangedBitAndTheOrderOfWords) {
    // 1013 bytes are 31 stripes, ending at 992, and a tail of 21.
    const std::string bytes = RandomBytes(1000 + 13);
    const std::uint64_t original = HashOf(bytes, 7);
    // The original's hash is in the list too, so a change that goes unnoticed shows up as a
    // duplicate.
    std::vector<std::uint64_t> seen{original};
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            seen.push_back(HashOf(changed, 7));
        }
    // The two ranges must not overlap, as swap_ranges requires: second is at least first + size in
    // each call below.
    const auto swapped = [&bytes](std::size_t first, std::size_t second, std::size_t size) {
        std::string changed = bytes;
        std::swap_ranges(changed.begin() + static_cast<std::ptrdiff_t>(first),
                         changed.begin() + static_cast<std::ptrdiff_t>(first + size),
                         changed.begin() + static_cast<std::ptrdiff_t>(second));
        return HashOf(changed, 7);
    };
    seen.push_back(swapped(0, 8, 8));     // two lanes of one stripe
    seen.push_back(swapped(0, 32, 32));   // two stripes
    seen.push_back(swapped(984, 992, 8)); // the last stripe and the tail
    // Inputs that differ only in length: one zero byte more, a lone zero byte and nothing at all.
    // A hash that padded its tail with zeros and left out the length could confuse them.
    seen.push_back(HashOf(bytes + '\0', 7));
    seen.push_back(HashOf(std::string(1, '\0'), 1));
    seen.push_back(HashOf("", 1));
    // Sorting puts equal hashes side by side, so one pass over neighbours compares all 8111 of
    // them: the original, 8104 flipped bits, three swaps and three lengths.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end())
        << "two of " << seen.size() << " different inputs hash alike";
}

TEST(FileVersion, AStampIsTrustedOnlyLongAfterTheLastWrite) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool trusted;
    } cases[]{{"justWritten", std::chrono::seconds(0), false},
              {"aSecondAgo", std::chrono::seconds(1), false},
              {"anHourAgo", std::chrono::hours(1), true},
              {"anHourAhead", -std::chrono::hours(1), false}};
    for (const auto& c : cases) {
        // Written anew for each case, so that the age set by the one before does not carry over.
        WriteFile(path, "<r/>");
        AgeFile(path, c.age);
        const FileVersion version = VersionOf(path);
        EXPECT_TRUE(version.known) << c.name;
        EXPECT_EQ(version.stampTrusted, c.trusted) << c.name;
    }
    // Neither a missing file nor a directory gives a version to compare with.
    EXPECT_FALSE(VersionOf(dir.File("missing.xml")).known);
    EXPECT_FALSE(VersionOf(dir.Path().string()).known);
}

// Behind a trusted stamp the bytes are not even read; behind any other they decide.
TEST(FileVersion, TheFileIsReadOnlyWhereTheStampCannotTell) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    ContentHash written;
    written.Add("<r/>");
    // The file holds "<r/>" in every case; only what the document is said to have loaded or
    // written differs. oldOtherBytes passes although "<x/>" is not on disk, which shows that the
    // bytes were not compared. "<x/>" has the file's size, so only its content gives it away. With
    // a writtenHash the empty loadedBytes do not matter: the hash decides.
    const struct {
        const char* name;
        bool old;
        std::string loadedBytes;
        std::optional<std::uint64_t> writtenHash;
        bool refused;
    } cases[]{
        {"oldSameBytes", true, "<r/>", std::nullopt, false},
        {"oldOtherBytes", true, "<x/>", std::nullopt, false},
        {"freshSameBytes", false, "<r/>", std::nullopt, false},
        {"freshOtherBytes", false, "<x/>", std::nullopt, true},
        {"freshOtherSize", false, "<rr/>", std::nullopt, true},
        {"freshSameHash", false, "", written.Value(), false},
        {"freshOtherHash", false, "", written.Value() + 1, true},
    };
    for (const auto& c : cases) {
        WriteFile(path, "<r/>");
        if (c.old)
            AgeFile(path, std::chrono::hours(1));
        // Taken after the ageing, and the file is not touched again before the check, so a refusal
        // can only come from the bytes or the hash.
        FileVersion version = VersionOf(path);
        version.writtenHash = c.writtenHash;
        const auto check = [&] { CheckUnchangedOnDisk(version, c.loadedBytes, path, path); };
        if (c.refused)
            ExpectRefused(check, path);
        else
            EXPECT_NO_THROW(check()) << c.name;
    }
}

// A file with several names is written in place, and checked just the same.
TEST(ChangedOnDisk, AHardLinkedFileIsCheckedBeforeItIsWrittenInPlace) {
    TempDir dir;
    const std::string path = dir.File("a.xml");
    const std::string other = dir.File("b.xml");
    WriteFile(path, "<r/>");
    std::filesystem::create_hard_link(path, other);
    TXMLDocument doc;
    doc.LoadFromFile(path);
    doc.DocumentElement().SetAttribute("a", "mine");
    // Written through the second name, and seen through the first, as both name one file.
    WriteFile(other, "<r a=\"theirs\"/>");
    ExpectRefused([&] { doc.SaveToFile(path); }, path);
    EXPECT_EQ(ReadFile(path), "<r a=\"theirs\"/>");
    // A refused save leaves the document modified, so the user's change can still be saved.
    EXPECT_TRUE(doc.Modified());
    doc.SaveToFile(path, TChangedFileAction::Overwrite);
    // Read through the other name: a save that renamed a new file into place would have left the
    // old content here.
    EXPECT_EQ(ReadFile(other), "<r a=\"mine\"/>");
    doc.SaveToFile(path); // the version written in place is the one compared with now
    WriteFile(other, "<r a=\"theirs again\"/>");
    ExpectRefused([&] { doc.SaveToFile(path); }, path);
}

// A program that takes no lock writes just after the save compared the file: the swap finds it
// and gives that program its file back.
TEST(ChangedOnDisk, AWriteJustAfterTheComparisonIsFoundAfterTheSwap) {
    testsupport::LoadedDocument loaded("<r/>");
    loaded.doc.DocumentElement().SetAttribute("a", "mine");
    const std::string theirs = "<r a=\"theirs, written without a lock\"/>";
    // The hook outlives this statement and refers to locals, so it is cleared below before they
    // go.
    SetSaveStepHook([&](const char* step) {
        if (std::string_view(step) == "compared")
            WriteFile(loaded.path, theirs);
    });
    ExpectRefused([&] { loaded.doc.SaveToFile(loaded.path); }, loaded.path);
    SetSaveStepHook(nullptr);
    EXPECT_EQ(ReadFile(loaded.path), theirs);
    EXPECT_TRUE(loaded.doc.Modified());
    // The file is the only entry in its folder: no temporary file or recovery copy stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(loaded.dir.Path()), {}), 1);
}

// Whatever stands at the file's place now is never read blocking.
TEST(ChangedOnDisk, AFileReplacedByAPipeIsRefused) {
    testsupport::LoadedDocument loaded("<r/>");
    loaded.doc.DocumentElement().SetAttribute("a", "mine");
    std::filesystem::remove(loaded.path);
    // Opening a pipe to read blocks until a writer comes, and none does here, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo(loaded.path.c_str(), 0600), 0);
    ExpectRefused([&] { loaded.doc.SaveToFile(loaded.path); }, loaded.path);
    EXPECT_TRUE(std::filesystem::is_fifo(loaded.path));
}

// Only the document's own file is compared: a copy saved elsewhere writes over what is there,
// and leaves what the document knows of its own file as it was.
TEST(ChangedOnDisk, ASaveUnderAnotherNameNeitherChecksNorForgets) {
    testsupport::LoadedDocument loaded("<r/>");
    TXMLDocument& doc = loaded.doc;
    const std::string elsewhere = loaded.dir.File("copy.xml");
    doc.SaveToFile(elsewhere);
    doc.DocumentElement().SetAttribute("a", "mine");
    WriteFile(elsewhere, "<r a=\"theirs\"/>");
    WriteFile(loaded.path, "<r a=\"theirs\"/>");
    // Succeeds although the copy was changed since the document wrote it, as that path is not the
    // document's own.
    doc.SaveToFile(elsewhere);
    EXPECT_EQ(ReadFile(elsewhere), "<r a=\"mine\"/>");
    // Still compared with the version from the load: the two saves elsewhere did not replace it.
    ExpectRefused([&] { doc.SaveToFile(loaded.path); }, loaded.path);
    EXPECT_EQ(ReadFile(loaded.path), "<r a=\"theirs\"/>");
}
