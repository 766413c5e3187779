// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_daemon.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvalt::testkit {

namespace {

// The daemon is up within a second on a quiet machine; a busy CI runner gets ten.
constexpr int StartAttempts = 100;
// With StartAttempts this gives at least the ten seconds named in the timeout error: 100 attempts
// × 100 ms, plus the time each pactl call takes.
constexpr std::chrono::milliseconds StartPoll{100};

// Forks and execs arguments with output to logPath; the child dies with us.
pid_t Launch(const std::vector<std::string>& arguments, const std::string& logPath) {
    // argv points into the strings of arguments, so they must stay alive until exec; the trailing
    // nullptr ends the list as execvp requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent already died.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent gets the child's pid here, or -1 with errno set when fork failed.
    if (pid != 0) return pid;
    // The kernel sends SIGTERM to the child when the parent dies; if the parent died between fork
    // and prctl, getppid no longer matches and the child quits instead of outliving it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // When the log cannot be opened the child keeps the parent's output streams.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
    }
    // execvp returns only on failure; exit status 127 then reaches Wait like any other status.
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads the whole log and keeps its last 600 characters, e.g. a 1000-byte log yields bytes 400 to
// 999; a missing file yields an empty string.
std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    constexpr std::size_t Keep = 600;
    return all.size() > Keep ? all.substr(all.size() - Keep) : all;
}

}  // namespace

PulseDaemon::PulseDaemon(const std::vector<std::string>& sinkNames) {
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalt-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("no temporary folder for the daemon: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const std::string runtime = folder_ + "/pulse";
    mkdir(runtime.c_str(), 0700);
    // The daemon and every client of this process find each other here and
    // nowhere else, so a desktop's own sound server is never touched.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_STATE_PATH", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    // HOME is redirected too, so per-user configuration is looked up in the private folder.
    setenv("HOME", folder_.c_str(), 1);

    // -n skips the default script, so only the modules loaded with -L exist; the daemon stays in
    // the foreground so Launch's pid is the daemon itself, and it never exits when idle.
    std::vector<std::string> command = {"pulseaudio",
                                        "-n",
                                        "--daemonize=no",
                                        "--exit-idle-time=-1",
                                        "--disallow-exit",
                                        "--use-pid-file=no",
                                        "--system=false",
                                        "-L",
                                        "module-native-protocol-unix auth-anonymous=1"};
    // For sink orvalt_test this loads a null sink orvalt_test and a source orvalt_test_input
    // remapped from orvalt_test.monitor.
    for (const std::string& sink : sinkNames) {
        command.push_back("-L");
        command.push_back("module-null-sink sink_name=" + sink);
        command.push_back("-L");
        command.push_back("module-remap-source master=" + sink + ".monitor source_name=" + sink + "_input");
    }
    const std::string log = folder_ + "/daemon.log";
    pid_ = Launch(command, log);
    // Only a failed fork lands here; a failed exec shows up as the child exiting, which the poll
    // below catches.
    if (pid_ < 0) {
        error_ = std::string("pulseaudio could not be started: ") + std::strerror(errno);
        return;
    }
    // Each round first checks whether the daemon already exited, so a missing binary fails fast,
    // then asks pactl info whether it answers.
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Cleared because waitpid already reaped the child, so the destructor must not signal
            // or wait for that pid.
            pid_ = -1;
            error_ = "pulseaudio exited at start (is it installed?); its log ends: " + Tail(log);
            return;
        }
        if (Run({"pactl", "info"}) == 0) return;
        std::this_thread::sleep_for(StartPoll);
    }
    // pid_ is kept on timeout, so the destructor still stops the daemon.
    error_ = "pulseaudio did not answer within ten seconds; its log ends: " + Tail(log);
}

PulseDaemon::~PulseDaemon() {
    // SIGTERM followed by a blocking wait reaps the daemon before its folder is removed.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(folder_, ignored);
    }
}

pid_t PulseDaemon::Spawn(const std::vector<std::string>& arguments) const {
    // Every client's output goes to one shared log, and the child inherits the environment set in
    // the constructor.
    return Launch(arguments, folder_ + "/clients.log");
}

int PulseDaemon::Wait(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal reports -1, the same as one that could not be waited for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// pactl load-module prints the new module's index on stdout; the pipe captures that output and
// stoi parses it, e.g. "23\n" yields 23.
int PulseDaemon::LoadModule(const std::vector<std::string>& moduleAndArguments) const {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> arguments = {"pactl", "load-module"};
    arguments.insert(arguments.end(), moduleAndArguments.begin(), moduleAndArguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // Both original pipe ends are closed in the child after dup2, so only its stdout refers to
        // the write end.
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, otherwise read would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    // A failing pactl, or output that does not start with a number, gives -1.
    if (Wait(pid) != 0) return -1;
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

bool PulseDaemon::UnloadModule(int index) const {
    return Run({"pactl", "unload-module", std::to_string(index)}) == 0;
}

// A failed Spawn passes -1 to Wait, which returns -1 in turn.
int PulseDaemon::Run(const std::vector<std::string>& arguments) const { return Wait(Spawn(arguments)); }

}  // namespace orvalt::testkit
