#pragma once

#include <optional>
#include <string>
#include <vector>

// How a later start reaches the running program, without any toolkit: the launcher uses it before a GUI
// library is loaded, and the program's single-instance channel speaks the same.
namespace platform::instance {

// The running program's socket in the runtime folder.
std::string socketPath(const std::string& runtimeFolder);

// The arguments a start hands over, or nothing when one of them is for a started program alone: an option
// (a leading '-', which may be meant for the toolkit), or text that is not UTF-8.
std::optional<std::vector<std::string>> handoverArguments(int argc, const char* const* argv);

// What goes over the socket: the arguments as one JSON array of strings. The arguments are UTF-8.
std::string message(const std::vector<std::string>& arguments);

// One attempt: connects to the socket and writes the message. False when nobody listens there.
bool handOver(const std::string& socketPath, const std::vector<std::string>& arguments);

// Hands a start's own arguments to the running program. False when they are not for handing over, when the
// runtime folder is not ours alone (a started program says so), or when nobody answers at once.
bool handOverStart(int argc, const char* const* argv);

} // namespace platform::instance
