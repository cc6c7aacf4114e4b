#pragma once

#include <string>

// Where the program's files are at run time, without any toolkit: the private runtime folder, which the
// launcher checks before a GUI library is loaded and the program's own runtime-directory functions are built
// on, and the program's installed parts.
namespace platform::runtime {

// "ombrix" in $XDG_RUNTIME_DIR when that is an absolute path to a folder, else "ombrix-UID" in the temporary
// folder (the real path of $TMPDIR, else of /tmp). A clean absolute path; nothing is created.
std::string folderPath();

// What making a folder private found.
struct FolderCheck {
    enum class Outcome { ours, cannotCreate, notOurs };
    Outcome outcome = Outcome::ours;
    // For `cannotCreate`: the folder that could not be made (the folder itself or a parent) and why.
    std::string failedPath;
    int error = 0;

    bool ok() const { return outcome == Outcome::ours; }
};

// Creates the folder (and any missing parent) with access for us alone, and verifies that what is there now
// is a real folder, not a symbolic link, owned by us and closed to everyone else. A folder of ours that
// others can only read is closed; one that others can write into, or that is not ours, is refused. `path` is
// clean and absolute.
FolderCheck makePrivateFolder(const std::string& path);

// `path` without "." and ".." steps, repeated or trailing slashes.
std::string cleanPath(const std::string& path);

// A part of the program that is installed in its private folder (`installedFolder`, relative to the folder
// of the executable that asks) and, in a build tree, stands beside it.
std::string partPath(const std::string& programFolder, const std::string& installedFolder,
                     const std::string& name);

} // namespace platform::runtime
