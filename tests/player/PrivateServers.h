// Servers of the test's own: a virtual X display, so that what the player
// draws can be read back without other programs' windows in the way, and a
// sound server with a null sink, so that sound plays in real time as on a
// desktop and can be recorded from the sink's monitor.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace corvane::test {

// Runs Program with Arguments in a child process; its output goes to LogFile.
inline pid_t Spawn(const std::vector<std::string>& Arguments, const std::string& LogFile, int KeepFd = -1) {
    const pid_t Child = ::fork();
    if (Child == 0) {
        std::vector<char*> Argv;
        for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        if (FILE* Log = std::fopen(LogFile.c_str(), "w")) {
            ::dup2(fileno(Log), 1);
            ::dup2(fileno(Log), 2);
        }
        for (int Fd = 3; Fd < 1024; ++Fd)
            if (Fd != KeepFd) ::close(Fd);
        ::execvp(Argv[0], Argv.data());
        ::_exit(127);
    }
    return Child;
}

inline void EndChild(pid_t& Child) {
    if (Child <= 0) return;
    ::kill(Child, SIGTERM);
    int Status = 0;
    for (int I = 0; I < 100 && ::waitpid(Child, &Status, WNOHANG) == 0; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(Child, &Status, WNOHANG) == 0) {
        ::kill(Child, SIGKILL);
        ::waitpid(Child, &Status, 0);
    }
    Child = -1;
}

// An Xvfb of this test: DISPLAY names it while it lives.
class TPrivateDisplay {
  public:
    explicit TPrivateDisplay(int Width = 1280, int Height = 1024) {
        int Pipe[2];
        if (::pipe(Pipe) != 0) return;
        FServer = Spawn(
            {"Xvfb", "-displayfd", std::to_string(Pipe[1]), "-screen", "0",
             std::to_string(Width) + "x" + std::to_string(Height) + "x24", "-nolisten", "tcp", "-noreset"},
            "/dev/null", Pipe[1]);
        ::close(Pipe[1]);
        std::string Number;
        char C;
        while (::read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
        ::close(Pipe[0]);
        if (Number.empty()) return;
        FDisplay = ":" + Number;
        if (const char* Old = std::getenv("DISPLAY")) FOldDisplay = Old;
        ::setenv("DISPLAY", FDisplay.c_str(), 1);
    }
    ~TPrivateDisplay() {
        EndChild(FServer);
        if (!FOldDisplay.empty()) ::setenv("DISPLAY", FOldDisplay.c_str(), 1);
    }
    const std::string& Display() const { return FDisplay; }
    bool Running() const { return !FDisplay.empty(); }

  private:
    pid_t FServer = -1;
    std::string FDisplay;
    std::string FOldDisplay;
};

// A PulseAudio daemon of this test with a null sink "corvane": SDL plays to
// it through PULSE_SERVER, and the sink's monitor can be recorded.
class TPrivateSoundServer {
  public:
    TPrivateSoundServer() {
        const std::string Runtime = FDir / "runtime";
        ::mkdir(Runtime.c_str(), 0700);
        std::ofstream(FDir / "default.pa")
            << "load-module module-null-sink sink_name=corvane rate=44100\n"
               "load-module module-native-protocol-unix auth-anonymous=1 socket="
            << Socket() << "\nset-default-sink corvane\n";
        ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
        ::setenv("HOME", FDir.Path().c_str(), 1);
        FServer = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "--use-pid-file=no", "--system=no", "-F", FDir / "default.pa"},
                        FDir / "pulseaudio.log");
        for (int I = 0; I < 200 && ::access(Socket().c_str(), F_OK) != 0; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ::setenv("PULSE_SERVER", ("unix:" + Socket()).c_str(), 1);
    }
    ~TPrivateSoundServer() {
        EndChild(FServer);
        ::unsetenv("PULSE_SERVER");
    }
    bool Running() const { return ::access(Socket().c_str(), F_OK) == 0; }
    std::string Socket() const { return FDir / "native"; }
    std::string Log() const { return ReadWholeFile(FDir / "pulseaudio.log"); }

  private:
    TTempDir FDir;
    pid_t FServer = -1;
};

}  // namespace corvane::test
