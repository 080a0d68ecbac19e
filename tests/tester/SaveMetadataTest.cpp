// What the file system keeps about a file beyond its bytes survives a save: every mode bit, the
// owner and group, extended attributes and the ACL, by a rename where the new file can be given
// them all, else in place. Names of any legal length save; a file mounted over another saves in
// place; Create never leaves part of a skeleton; a save never makes $HOME; names in messages show
// their control characters escaped.
#include "ChildProcess.h"
#include "FileSizeLimit.h"
#include "Runner.h"
#include "Skeleton.h"
#include "TempDir.h"
#include "basicxml/BasicXML.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using basicxml::TBasicXMLFile;
using testsupport::kSkeleton;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr uid_t kNobody = 65534;

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Opens the file, writes one attribute and saves, as a user of the library does.
void WriteAndSave(const std::string& path, const std::string& value) {
    TBasicXMLFile file(path);
    file.RootNode().AddChild("N").SetAttribute("a", value);
    file.Save();
}

// What a command prints on standard output, and whether it succeeded.
std::pair<std::string, bool> Output(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", false};
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, count);
    return {out, ::pclose(pipe) == 0};
}

// The runner run as nobody, with the environment given and no other; its status as waitpid
// gives it.
int RunAsNobody(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
    std::vector<std::string> command{RUNNER_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::RunChild(command, env, 65534, true).status;
}

// Why nobody cannot run the runner on files in dir; empty when it can.
std::string NobodyCannotRun(const TempDir& dir) {
    if (::geteuid() != 0)
        return "not root: cannot act as another user";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return "setpriv is missing: cannot run as nobody";
    ::chmod(dir.Path().c_str(), 0755);
    if (const int status = RunAsNobody({"--version"}, {});
        !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        return "nobody cannot run " RUNNER_PATH;
    return {};
}

} // namespace

TEST(SaveMetadata, EveryModeBitStaysThroughARename) {
    TempDir dir;
    for (const mode_t mode : {04755u, 02755u, 01644u, 0640u}) {
        const std::string path = dir.File("mode.xml");
        TBasicXMLFile::CreateEmptyFile(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const ino_t before = StatOf(path).st_ino;
        WriteAndSave(path, "1");
        const struct stat after = StatOf(path);
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_NE(after.st_ino, before) << "not saved by a rename: " << std::oct << mode;
        std::filesystem::remove(path);
    }
}

TEST(SaveMetadata, AnotherUsersFileKeepsItsOwnerAndGroupWhenRootSavesIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot save another user's file";
    TempDir dir;
    const std::string path = dir.File("theirs.xml");
    TBasicXMLFile::CreateEmptyFile(path);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 04750), 0);
    WriteAndSave(path, "1");
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, 04750u);
}

// nobody may write the file through its group, but cannot give a new file root as its owner:
// the file is rewritten in place, and keeps its owner, group and mode.
TEST(SaveMetadata, AFileWhoseOwnerANewFileCannotHaveIsSavedInPlace) {
    TempDir dir;
    if (const std::string why = NobodyCannotRun(dir); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = dir.File("shared");
    std::filesystem::create_directory(folder);
    // A setgid folder gives new files its group, which is not the file's.
    ASSERT_EQ(::chown(folder.c_str(), 0, 100), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    const std::string path = folder + "/f.xml";
    TBasicXMLFile::CreateEmptyFile(path);
    ASSERT_EQ(::chown(path.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const ino_t before = StatOf(path).st_ino;
    const std::string home = dir.File("no-home");
    const int status =
        RunAsNobody({"create", path, "write", "N", "a", "1"}, {"HOME=" + home, "PATH=/usr/bin"});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_NE(ReadFile(path).find("<N a=\"1\"/>"), std::string::npos);
    // Nothing left beside it, and no $HOME made for a state folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(home));
}

TEST(SaveMetadata, ExtendedAttributesAndAnAclStayByteForByte) {
    TempDir dir;
    const std::string path = dir.File("acl.xml");
    TBasicXMLFile::CreateEmptyFile(path);
    if (::setxattr(path.c_str(), "user.x", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system takes no user attributes here";
    // Only root may set trusted.* attributes; a save by root keeps them too.
    const bool trusted = ::setxattr(path.c_str(), "trusted.t", "2", 1, 0) == 0;
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
        GTEST_SKIP() << "setfacl or getfacl is missing (scripts/install-deps installs acl)";
    ASSERT_TRUE(Output("/usr/bin/setfacl -m u:nobody:rw,g::r,m::rw '" + path + "'").second);
    const auto [before, read] = Output("/usr/bin/getfacl -p '" + path + "'");
    ASSERT_TRUE(read);
    ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
    const ino_t inode = StatOf(path).st_ino;
    WriteAndSave(path, "1");
    EXPECT_NE(StatOf(path).st_ino, inode) << "not saved by a rename";
    EXPECT_EQ(Output("/usr/bin/getfacl -p '" + path + "'").first, before);
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.x", value, sizeof value), 1);
    EXPECT_EQ(std::string(value), "1");
    if (trusted) {
        EXPECT_EQ(::getxattr(path.c_str(), "trusted.t", value, sizeof value), 1);
        EXPECT_EQ(value[0], '2');
    }

    // A folder's default ACL is not given to a file that had no ACL.
    const std::string plain = dir.File("plain.xml");
    TBasicXMLFile::CreateEmptyFile(plain);
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    const std::string plainBefore = Output("/usr/bin/getfacl -p '" + plain + "'").first;
    ASSERT_TRUE(Output("/usr/bin/setfacl -d -m u:nobody:rwx '" + dir.Path().string() + "'").second);
    WriteAndSave(plain, "1");
    EXPECT_EQ(Output("/usr/bin/getfacl -p '" + plain + "'").first, plainBefore);
}

// The longest name a folder takes: its temporary and recovery names are cut to fit.
TEST(SaveMetadata, ANameOf255BytesSavesByRenameAndInPlace) {
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".xml";
    const std::string path = dir.File(name);
    TBasicXMLFile::CreateEmptyFile(path);
    WriteAndSave(path, "1");
    WriteAndSave(path, "2");
    std::filesystem::create_hard_link(path, dir.File("link.xml"));
    WriteAndSave(path, "3");
    EXPECT_NE(ReadFile(dir.File("link.xml")).find("a=\"3\""), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(SaveMetadata, AFileMountedOverAnotherIsSavedInPlace) {
    TempDir dir;
    const std::string path = dir.File("mounted.xml");
    const std::string source = dir.File("source.xml");
    TBasicXMLFile::CreateEmptyFile(path);
    TBasicXMLFile::CreateEmptyFile(source);
    if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a file here (needs root and a mount namespace)";
    try {
        WriteAndSave(path, "1");
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    ::umount(path.c_str());
    EXPECT_NE(ReadFile(source).find("<N a=\"1\"/>"), std::string::npos);
    EXPECT_EQ(ReadFile(path), kSkeleton);
}

// A full disk: the missing file is never made, and a file there keeps its content; once there
// is room, Create works.
TEST(SaveMetadata, CreateOnAFullDiskLeavesNoFileAndNoPartOfOne) {
    TempDir dir;
    const std::string path = dir.File("new.xml");
    const std::string existing = dir.File("existing.xml");
    WriteFile(existing, std::string(10, 'x'));
    {
        testsupport::FileSizeLimit full(10);
        EXPECT_THROW(TBasicXMLFile::CreateEmptyFile(path), basicxml::EInOutError);
        EXPECT_THROW(TBasicXMLFile::CreateEmptyFile(existing), basicxml::EInOutError);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(existing), std::string(10, 'x'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    TBasicXMLFile::CreateEmptyFile(path);
    EXPECT_EQ(ReadFile(path), kSkeleton);
    // An existing file is replaced as a save replaces it: its mode stays.
    ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
    TBasicXMLFile::CreateEmptyFile(existing);
    EXPECT_EQ(ReadFile(existing), kSkeleton);
    EXPECT_EQ(StatOf(existing).st_mode & 07777, 0604u);
}

// A save in place whose copy must go in the state folder: refused in words where the folder that
// holds it is missing, and nothing made; saved where it is there, and no empty index left.
TEST(SaveMetadata, TheStateFolderIsMadeOnlyInsideAnExistingOne) {
    TempDir dir;
    if (const std::string why = NobodyCannotRun(dir); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = dir.File("closed");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/f.xml";
    TBasicXMLFile::CreateEmptyFile(path);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string home = dir.File("home");
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    const std::vector<std::string> save{"create", path, "write", "N", "a", "1"};

    int status = RunAsNobody(save, {"HOME=" + dir.File("missing")});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    status = RunAsNobody(save, {"HOME=" + home});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(std::filesystem::exists(home + "/.local"));
    EXPECT_EQ(ReadFile(path), kSkeleton);

    std::filesystem::create_directories(home + "/.local/state");
    ASSERT_EQ(::chown((home + "/.local/state").c_str(), kNobody, kNobody), 0);
    status = RunAsNobody(save, {"HOME=" + home});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ReadFile(path).find("<N a=\"1\"/>"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home + "/.local/state/basicxml/index"));
    ::chmod(folder.c_str(), 0755);
}

// A name that holds an escape sequence and a line feed cannot forge a line of its own.
TEST(SaveMetadata, ControlCharactersInNamesAreShownEscaped) {
    TempDir dir;
    const std::string name = dir.File("x\x1b[31m\nerror: forged\x7f\xc2\x9b/f.xml");
    std::ostringstream out, err;
    EXPECT_EQ(tester::RunTester({"create", name}, out, err), 1);
    const std::string message = err.str();
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    EXPECT_EQ(message.find('\x7f'), std::string::npos) << message;
    EXPECT_EQ(message.find("\xc2\x9b"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE(message.find("x\\x1b[31m\\x0aerror: forged\\x7f\\xc2\\x9b/f.xml\""),
              std::string::npos)
        << message;
}
