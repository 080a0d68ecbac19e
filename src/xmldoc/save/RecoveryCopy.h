#pragma once

#include "shared/FileIO.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace xmldoc::detail {

// The whole new content of a file that a save rewrites in place, kept until the file holds it,
// so that a crash meanwhile loses nothing. It goes in the file's folder under a hidden name made
// from the file's name when that folder takes new files, else in the user's state folder
// ($XDG_STATE_HOME/basicxml, by default ~/.local/state/basicxml) under the file's name and a hash
// of its canonical path. An index there, keyed by device and inode, finds it from any of the
// file's names. Only the user who saved may read it (0600); no symbolic link is followed to it.
class RecoveryCopy {
public:
    // A copy without a name yet for the file at target (resolved, with file its stat); path
    // names the file in errors. Raises EOleException when no copy can be made anywhere.
    RecoveryCopy(const std::string& path, const std::string& target, const struct stat& file);
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;
    // Removes the copy, named or not, unless Keep was called.
    ~RecoveryCopy();

    int Fd() const noexcept { return FFile.Get(); }
    // Flushes the complete copy to disk, names it (replacing an earlier copy of the same file),
    // flushes its folder and enters it in the index; returns 0 or the errno.
    int Commit();
    // Where it is once named.
    const std::string& Path() const noexcept { return FPath; }
    // Leaves the named copy where it is: the file may not hold its bytes.
    void Keep() noexcept { FKept = true; }

private:
    void Discard() noexcept;

    FileHandle FFolder;
    std::string FFolderPath;
    std::string FName;      // the final name in the folder
    std::string FTemporary; // a name it has before it is complete, where it cannot go nameless
    std::string FPath;      // the final path, once named
    FileHandle FFile;
    bool FNameless = false;
    bool FNamed = false;
    bool FKept = false;
    dev_t FDevice;
    ino_t FInode;
    std::string FCanonicalTarget;
};

// The copies an interrupted save of the file at path left (info: the file's stat): the one beside
// it, the one in the state folder, and the one the index names for its device and inode when
// the file it was saved as is still this file. Never creates anything.
std::vector<std::string> FindRecoveryCopies(const std::string& path, const struct stat& info);

// Whether the copy holds exactly bytes; false when it cannot be read.
bool RecoveryCopyHolds(const std::string& copy, std::string_view bytes);

// Removes copies found by FindRecoveryCopies for the file whose stat was info, and their index
// entry. Best effort: a copy that stays is found again at the next open.
void RemoveRecoveryCopies(const std::vector<std::string>& copies, const struct stat& info) noexcept;

} // namespace xmldoc::detail
