/*
 * Turns a start's command line into one JSON message and writes it to the running program's Unix
 * socket. handOverStart vets the arguments before it touches the runtime folder or the socket, so
 * a start with an option fails early and leaves both alone. The UTF-8 check there matters later:
 * message copies bytes from 0x20 up as they are, apart from escaping quotes and backslashes, and
 * would otherwise produce invalid JSON.
 */
#include "instance_channel.h"

#include "runtime_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::instance {

namespace {

// Well-formed UTF-8: no stray or overlong bytes, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length;
        // The smallest code point that needs this many bytes; a lower result is an overlong form.
        // The pair 0xC0 0x80 decodes to 0, below 0x80, and is refused.
        char32_t minimum, code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, minimum = 0x80, code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, minimum = 0x800, code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, minimum = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // i is below size here, so the subtraction cannot wrap; a sequence cut off by the end of
        // the text is refused before its missing bytes are read.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3f);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string socketPath(const std::string& runtimeFolder) {
    return runtimeFolder + "/ombrix.instance";
}

std::optional<std::vector<std::string>> handoverArguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // One unsuitable argument refuses the whole start, not just itself. A start without
        // arguments still gives an empty list, which is handed over as "[]".
        if (argument.starts_with('-') || !isUtf8(argument))
            return std::nullopt;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string message(const std::vector<std::string>& arguments) {
    std::string json = "[";
    for (const std::string& argument : arguments) {
        if (json.size() > 1)
            json += ',';
        json += '"';
        for (const char c : argument) {
            if (c == '"' || c == '\\') {
                json += '\\';
                json += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                json += escaped;
            } else {
                json += c;
            }
        }
        json += '"';
    }
    return json + ']';
}

bool handOver(const std::string& socketPath, const std::vector<std::string>& arguments) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must be strictly shorter than the field, so that the zeroed address leaves a
    // terminator after it.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto done = [fd](bool result) {
        ::close(fd);
        return result;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return done(false);
    const std::string text = message(arguments);
    for (std::size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end this process. A send may take only part of the text, so the loop resumes at
        // the first unsent byte.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(false);
        sent += std::size_t(n);
    }
    // What is written stays for the instance to read after this end is closed.
    return done(true);
}

bool handOverStart(int argc, const char* const* argv) {
    const auto arguments = handoverArguments(argc, argv);
    if (!arguments)
        return false;
    const std::string folder = runtime::folderPath();
    return runtime::makePrivateFolder(folder).ok() && handOver(socketPath(folder), *arguments);
}

} // namespace platform::instance
