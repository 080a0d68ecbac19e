// Saves that fail half way, on a full disk or a failing write, keep the old file whole and the
// document modified; a later save succeeds once there is room.
#include "ExpectThrow.h"
#include "FileSizeLimit.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace xmldoc;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Drives a save into two real failures, a limit on file size and a small tmpfs that fills up, and
// applies the same checks to both. Each test loads this short text, grows the tree until it cannot
// fit, expects the save to fail with the matching errno, then gives the room back and saves the
// same document again.
const std::string kOld = "<?xml version=\"1.0\"?>\n<r old=\"1\"/>\n";

// Grows the document well past what the disk or the limit allows.
void MakeLarge(TXMLDocument& doc) {
    // 200 values of 1000 characters make a little over 200,000 bytes: more than the 64 KiB limit
    // or the 156 KiB left beside the filler, yet within the 256 KiB disk once the filler is gone.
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
    // One directory entry means that neither save left a temporary file beside the document.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SaveFaults, AFullDiskKeepsTheOldFile) {
    TempDir dir;
    const std::string disk = dir.File("disk");
    std::filesystem::create_directory(disk);
    if (::mount("basicxml-test", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the failing write is still tested by AWriteFailureKeepsTheOldFile";
    // Declared after dir, so it is destroyed first and the disk is unmounted before the directory
    // under it is removed.
    struct Unmount {
        std::string where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string path = disk + "/doc.xml";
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
