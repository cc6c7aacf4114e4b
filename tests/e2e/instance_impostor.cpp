// Test helper, run as another user: takes over the runtime folder that a program of the victim would use in
// the shared temporary folder. It makes the folder open to everyone, holds the single-instance lock, listens
// on the instance socket, prints "ready", and then prints whatever reaches the socket, for at most the given
// number of seconds.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string folder = argv[1];
    const int seconds = std::atoi(argv[2]);
    ::umask(0);
    ::mkdir(folder.c_str(), 0777);
    const std::string socketPath = folder + "/ombrix.instance";
    const int lock = ::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return 1;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const time_t end = ::time(nullptr) + seconds;
    while (::time(nullptr) < end) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 200) <= 0)
            continue;
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(connection, buffer, sizeof buffer)) > 0)
            std::fwrite(buffer, 1, size_t(n), stdout);
        std::printf("\n");
        std::fflush(stdout);
        ::close(connection);
    }
    return 0;
}
