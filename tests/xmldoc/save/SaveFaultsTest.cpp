// Saves that fail half way, on a full disk or a failing write, keep the old file whole and the
// document modified; a later save succeeds once there is room. A file rewritten in place (a
// second hard link) keeps its old content, or, once it is touched, the whole new content is in
// the recovery copy that the error and the next open name.
#include "ExpectThrow.h"
#include "FileSizeLimit.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "save/FileReplacement.h"
#include "xmldoc/XMLDocument.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string_view>
#include <sys/mount.h>

using namespace xmldoc;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kOld = "<?xml version=\"1.0\"?>\n<r old=\"1\"/>\n";

// Grows the document well past what the disk or the limit allows.
void MakeLarge(TXMLDocument& doc) {
    for (int i = 0; i < 200; ++i)
        doc.DocumentElement().AddChild("c").SetAttribute("v", std::string(1000, 'x'));
}

void ExpectFailedSaveKeepsEverything(TXMLDocument& doc, const std::string& path, int errorCode) {
    if (const auto error = testsupport::ExpectThrowWithMessage<EOleException>(
            [&] { doc.SaveToFile(path); }, testing::HasSubstr(std::strerror(errorCode)))) {
        EXPECT_EQ(error->ErrorCode(), errorCode) << error->what();
    }
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_TRUE(doc.Modified());
}

} // namespace

TEST(SaveFaults, AWriteFailureKeepsTheOldFile) {
    testsupport::LoadedDocument loaded(kOld);
    const TempDir& dir = loaded.dir;
    const std::string& path = loaded.path;
    TXMLDocument& doc = loaded.doc;
    MakeLarge(doc);
    {
        const testsupport::FileSizeLimit limit(64 * 1024);
        ExpectFailedSaveKeepsEverything(doc, path, EFBIG);
    }
    doc.SaveToFile(path);
    EXPECT_FALSE(doc.Modified());
    EXPECT_GT(ReadFile(path).size(), 200'000u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// The write to the file fails once the copy is whole and named: the error says so and names
// the copy, which holds the new content; the next open names it too, and the next save that
// succeeds leaves the file whole and no copy.
TEST(SaveFaults, AWriteFailureWhileAFileIsRewrittenInPlaceLeavesAWholeCopy) {
    testsupport::LoadedDocument loaded(kOld);
    const std::string& path = loaded.path;
    const std::string link = loaded.dir.File("link.xml");
    std::filesystem::create_hard_link(path, link);
    TXMLDocument& doc = loaded.doc;
    MakeLarge(doc);
    const std::string updated = doc.SaveToString();
    const std::string copy = loaded.dir.File(".doc.xml.basicxml-recovery");
    {
        std::optional<testsupport::FileSizeLimit> limit;
        detail::SetSaveStepHook([&limit](const char* step) {
            if (std::string_view(step) == "copy-named")
                limit.emplace(64 * 1024);
        });
        testsupport::ExpectThrowWithMessage<EOleException>(
            [&] { doc.SaveToFile(path); },
            testing::AllOf(testing::HasSubstr(std::strerror(EFBIG)),
                           testing::HasSubstr("The file may be incomplete"),
                           testing::HasSubstr("\"" + copy + "\"")));
        detail::SetSaveStepHook(nullptr);
    }
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(ReadFile(copy), updated);
    EXPECT_EQ(ReadFile(link), ReadFile(path));

    TXMLDocument reopened;
    testsupport::ExpectThrowWithMessage<EDOMParseError>(
        [&] { reopened.LoadFromFile(path); },
        testing::HasSubstr("the recovery copy \"" + copy + "\" holds the whole content"));

    doc.SaveToFile(path, TChangedFileAction::Overwrite);
    EXPECT_EQ(ReadFile(path), updated);
    EXPECT_EQ(ReadFile(link), updated);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

namespace {

// A small tmpfs at dir/disk for the life of the object; Mounted() is false where none can be.
class SmallDisk {
public:
    explicit SmallDisk(const TempDir& dir) : FPath(dir.File("disk")) {
        std::filesystem::create_directory(FPath);
        FMounted = ::mount("basicxml-test", FPath.c_str(), "tmpfs", 0, "size=256k") == 0;
        FError = errno;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (FMounted)
            ::umount2(FPath.c_str(), MNT_DETACH);
    }
    bool Mounted() const noexcept { return FMounted; }
    std::string Why() const {
        return std::string("cannot mount a small tmpfs here (") + std::strerror(FError) +
               "); the failing write is still tested by AWriteFailureKeepsTheOldFile";
    }
    const std::string& Path() const noexcept { return FPath; }

private:
    std::string FPath;
    bool FMounted = false;
    int FError = 0;
};

// A save onto a full disk: a small tmpfs, or the test is skipped where none can be mounted.
class SaveOnAFullDisk : public testing::Test {
protected:
    void SetUp() override {
        if (!small.Mounted())
            GTEST_SKIP() << small.Why();
    }

    TempDir dir;
    const SmallDisk small{dir};
    const std::string& disk = small.Path();
    const std::string path = disk + "/doc.xml";
};

} // namespace

// A file with a second link on a full disk: no room for the copy, or room for the copy but not
// for the file to grow. Either way the save is refused before the file is touched, and leaves
// the old file and no copy.
TEST_F(SaveOnAFullDisk, KeepsAFileRewrittenInPlaceWhole) {
    for (const std::size_t filler : {std::size_t{100 * 1024}, std::size_t{0}}) {
        SCOPED_TRACE(filler);
        WriteFile(path, kOld);
        std::filesystem::create_hard_link(path, disk + "/link.xml");
        if (filler > 0)
            WriteFile(disk + "/filler", std::string(filler, 'f'));
        TXMLDocument doc;
        doc.LoadFromFile(path);
        MakeLarge(doc);
        ExpectFailedSaveKeepsEverything(doc, path, ENOSPC);
        EXPECT_EQ(ReadFile(disk + "/link.xml"), kOld);
        std::filesystem::remove(disk + "/filler");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 2)
            << "no recovery copy is left behind";
        std::filesystem::remove(disk + "/link.xml");
    }
}

TEST_F(SaveOnAFullDisk, KeepsTheOldFile) {
    WriteFile(path, kOld);
    WriteFile(disk + "/filler", std::string(100 * 1024, 'f'));
    TXMLDocument doc;
    doc.LoadFromFile(path);
    MakeLarge(doc);
    ExpectFailedSaveKeepsEverything(doc, path, ENOSPC);
    std::filesystem::remove(disk + "/filler");
    doc.SaveToFile(path);
    EXPECT_FALSE(doc.Modified());
    EXPECT_GT(ReadFile(path).size(), 200'000u);
}
