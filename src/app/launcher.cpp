// The `ombrix` command. A start that only hands a URL or a reopen to the running program does so here, with
// no toolkit loaded, and exits; every other start becomes the GUI program, with the same arguments and in
// the same process.
#include "build_config.h"
#include "platform/instance_channel.h"
#include "platform/runtime_folder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The GUI program is found from where this command really is, never through PATH: the command may be a
// symbolic link, and another folder on PATH may hold anything.
std::string guiProgram() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    const std::string command(self, std::size_t(length));
    return platform::runtime::partPath(command.substr(0, command.find_last_of('/')), buildconfig::partsFolder,
                                       "ombrix-app");
}

} // namespace

int main(int argc, char* argv[]) {
    if (platform::instance::handOverStart(argc, argv))
        return 0;
    const std::string program = guiProgram();
    if (!program.empty())
        ::execv(program.c_str(), argv);
    std::fprintf(stderr, "ombrix: не удалось запустить «%s»: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
