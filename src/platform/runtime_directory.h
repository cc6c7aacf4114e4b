#pragma once

#include <QString>

// The program's private runtime folder: the single-instance socket and lock, the file locks and the
// temporary captures live there, out of every other user's reach.
namespace platform {

// Where the folder is: "ombrix" in $XDG_RUNTIME_DIR when the session has one, else "ombrix-UID" in the
// temporary folder. Nothing is created.
QString runtimeDirectoryPath();

// The folder, created if needed and verified to be ours alone. Fails, with a message that names the folder,
// when it cannot be created or is not safe to use; it is never shared.
QString runtimeDirectory();

// Creates the folder (and any missing parent) with access for us alone, and verifies that what is there now
// is a real folder, not a symbolic link, owned by us and closed to everyone else. A folder of ours that
// others can only read is closed; one that others can write into, or that is not ours, is refused.
void ensurePrivateDirectory(const QString& path);

} // namespace platform
