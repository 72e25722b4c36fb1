#pragma once
// Frames over a Unix stream socket, and where the audio server's socket lives.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/coreaudio/remote/Wire.h"

namespace coreaudio::wire {

// The server socket: $QUORRA_AUDIOD_SOCKET when set, else "quorratone/<prefix>audiod.sock" in
// $XDG_RUNTIME_DIR (or in /tmp/quorratone-<uid> without one), where <prefix> is the shared-name
// prefix of this process (so a test run never meets a user's server).
std::string defaultSocketPath();

// The audio server's plug-in folder: $QUORRA_AUDIOD_PLUGINS when set, else the per-user folder
// "quorratone/Library/Audio/Plug-Ins/HAL" in $XDG_DATA_HOME (or $HOME/.local/share).
std::string defaultPluginFolder();

// Creates `dir` (and its parents) when missing and checks that it is a directory owned by this
// user that nobody else may write. False with `error` set otherwise.
bool ensurePrivateDirectory(const std::string& dir, std::string& error);

// At most this many descriptors travel with one frame.
inline constexpr std::size_t kMaxPassedFds = 2;

// Sends one frame, with the descriptors `passFds` attached. False when the peer is gone.
bool sendFrame(int fd, const Header& header, const std::vector<unsigned char>& payload,
               std::span<const int> passFds = {});

enum class ReadResult { Ok, Closed, BadVersion, Oversized };
// Reads one frame. Descriptors sent with it are stored in `passedFds` in order (the slots left
// over are -1); those that do not fit are closed. The payload is read only when the header passes.
ReadResult readFrame(int fd, Header& header, std::vector<unsigned char>& payload, std::span<int> passedFds = {});

// Connects to the socket at `path`; -1 with errno set on failure.
int connectTo(const std::string& path);

}  // namespace coreaudio::wire
