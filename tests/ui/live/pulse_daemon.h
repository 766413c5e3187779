// SPDX-License-Identifier: GPL-3.0-or-later
// A private PulseAudio daemon for one test process: its own runtime folder,
// the client environment pointed at it, null sinks, and the daemon stopped when the object goes (or the test
// process dies: the daemon gets SIGTERM with its parent). Start it before anything in the process touches Qt
// Multimedia, which connects to the server once.
//
// Each null sink <name> gets a source <name>_input that carries what is
// played into the sink. Qt Multimedia does not list monitor sources, so the
// sink's own monitor cannot be chosen; a remapped copy of it can.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace orvalt::testkit {

class PulseDaemon {
  public:
    // Starts the daemon with one null sink and its <name>_input source per
    // name; Error() says why not.
    explicit PulseDaemon(const std::vector<std::string>& sinkNames);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Empty when the daemon is up and answering.
    const std::string& Error() const { return error_; }
    const std::string& Folder() const { return folder_; }

    // Runs a pulseaudio client program (paplay, pactl) against this daemon
    // and waits for it; its exit status, or -1 when it could not run.
    int Run(const std::vector<std::string>& arguments) const;
    // Starts a client program without waiting; its process id, or -1.
    pid_t Spawn(const std::vector<std::string>& arguments) const;
    // Loads a module ("module-remap-source", "master=…", …); its index, or -1.
    int LoadModule(const std::vector<std::string>& moduleAndArguments) const;
    // Unloads one module by index (unloading by name would take every
    // instance of the module with it).
    bool UnloadModule(int index) const;
    // Waits for a spawned program; its exit status.
    static int Wait(pid_t pid);

  private:
    std::string folder_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace orvalt::testkit
