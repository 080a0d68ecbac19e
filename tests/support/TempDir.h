#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& Path() const noexcept { return FPath; }
    // The path of a file in the folder, as a string.
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Moves the file's modification time back by age, as if it had last been written that long ago.
void AgeFile(const std::string& path, std::chrono::seconds age);

} // namespace testsupport
