// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in for the SatNOGS Network API and a SiDS server
// (fake_satnogs.py) as the tests and benchmarks start it: on a free port of
// the loopback address, with the JSON configuration given, stopped when this
// goes. Qt-free, so the batch tests, the window's tests and the benchmarks
// share it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalt::testkit {

class FakeNetwork {
  public:
    // script: fake_satnogs.py's path; the configuration goes to folder/network.json,
    // and its log beside it, so two servers want two folders.
    FakeNetwork(const std::filesystem::path& script, const std::filesystem::path& folder,
                const std::string& config)
        : config_(folder / "network.json") {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::ofstream(config_) << config;
        std::vector<std::string> words{"python3", script.string(), config_.string()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        const std::filesystem::path port = config_.string() + ".port";
        for (int k = 0; k < 200 && pid_ > 0 && !std::filesystem::exists(port); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::filesystem::exists(port)) url_ = "http://127.0.0.1:" + Read(port);
    }
    ~FakeNetwork() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    // "http://127.0.0.1:PORT", or empty when the server did not start.
    const std::string& Url() const { return url_; }
    // The requests it answered, one JSON line each.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Log() const { return Read(config_.string() + ".log"); }
    bool WasAskedFor(const std::string& text) const { return Log().find(text) != std::string::npos; }

  private:
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path config_;
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace orvalt::testkit
