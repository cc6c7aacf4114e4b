#include "runtime_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::runtime {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Makes the folder and its missing parents, each for us alone; an existing one is no error.
FolderCheck makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return {};
    int err = errno;
    const std::string parent = parentOf(path);
    if (err == ENOENT && parent != path) {
        if (FolderCheck made = makeFolder(parent); !made.ok())
            return made;
        if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
            return {};
        err = errno;
    }
    return {FolderCheck::Outcome::cannotCreate, path, err};
}

} // namespace

std::string cleanPath(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> steps;
    for (std::size_t begin = 0; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(begin, end - begin);
        if (step == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else if (!absolute)
                steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        begin = end + 1;
    }
    std::string clean = absolute ? "/" : "";
    for (std::size_t i = 0; i < steps.size(); ++i)
        clean += (i ? "/" : "") + steps[i];
    return clean.empty() ? "." : clean;
}

std::string folderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isFolder(runtime))
        return cleanPath(runtime) + "/ombrix";
    // The temporary folder as its real path, so that every way of naming it leads to the same folder; one
    // that does not exist is no place for ours.
    const char* temporary = std::getenv("TMPDIR");
    char* real = temporary && *temporary ? ::realpath(temporary, nullptr) : nullptr;
    if (!real)
        real = ::realpath("/tmp", nullptr);
    const std::string base = real ? real : "/tmp";
    std::free(real);
    return (base == "/" ? std::string() : base) + "/ombrix-" + std::to_string(::geteuid());
}

FolderCheck makePrivateFolder(const std::string& path) {
    if (FolderCheck made = makeFolder(path); !made.ok())
        return made;
    const FolderCheck refused{FolderCheck::Outcome::notOurs, path, 0};
    // Whatever is at the path now, a symbolic link is not followed: the checks hold for what we will use.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refused;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Others could only look in: nothing of theirs can be inside, so closing it is enough.
    const bool closed = ours && ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return closed ? FolderCheck{} : refused;
}

std::string partPath(const std::string& programFolder, const std::string& installedFolder,
                     const std::string& name) {
    const std::string installed = cleanPath(programFolder + '/' + installedFolder + '/' + name);
    return ::access(installed.c_str(), X_OK) == 0 ? installed : programFolder + '/' + name;
}

} // namespace platform::runtime
