/*
 * Starts and ends child processes, and builds from two of them a throwaway X display and sound
 * server. Start brings up Xvfb, learns its display number through a pipe and connects to it, then
 * launches PulseAudio and waits for its socket to appear. When a step fails, what was begun stays
 * in the members, and Stop, which the destructor also calls, ends it.
 */
#include "PlayerDesktop.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/AVUtilStubs.h"

namespace corvane::bench {

pid_t Spawn(const std::string& Program, const std::vector<std::string>& Arguments,
            const std::vector<std::pair<std::string, std::string>>& Environment, const std::string& LogFile) {
    // Everything is made before the fork: the child of a threaded program only calls what is safe there.
    std::vector<std::string> Args{Program};
    Args.insert(Args.end(), Arguments.begin(), Arguments.end());
    std::vector<std::string> Env;
    // Overridden names are left out, so that the child finds one entry for each and not the
    // inherited value first.
    for (char** E = environ; *E; ++E) {
        const std::string Entry = *E;
        const std::string Name = Entry.substr(0, Entry.find('='));
        bool Replaced = false;
        for (const auto& Override : Environment) Replaced |= Override.first == Name;
        if (!Replaced) Env.push_back(Entry);
    }
    for (const auto& [Name, Value] : Environment) Env.push_back(Name + "=" + Value);
    // These arrays point into the strings of Args and Env, which must not change from here on.
    std::vector<char*> Argv, Envp;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    for (std::string& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    const std::string LogPath = LogFile.empty() ? "/dev/null" : LogFile;

    const pid_t Child = fork();
    if (Child != 0) return Child;
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) dup2(Null, 0);
    const int Log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Log >= 0) {
        dup2(Log, 1);
        dup2(Log, 2);
    }
    // A group of its own, so that Ctrl-C in the terminal reaches the benchmark only.
    setpgid(0, 0);
    execvpe(Program.c_str(), Argv.data(), Envp.data());
    // Reached only when the exec failed. The caller already holds a valid pid by then and learns
    // of the failure from the exit status 127; _exit also skips the exit handlers copied from the
    // parent.
    _exit(127);
}

bool OnPath(const std::string& Program) {
    if (Program.find('/') != std::string::npos) return access(Program.c_str(), X_OK) == 0;
    const char* Path = std::getenv("PATH");
    std::string Dirs = Path ? Path : "/usr/bin:/bin";
    size_t Start = 0;
    while (Start <= Dirs.size()) {
        // The last folder has no colon after it, so its end is the string's: "/usr/bin:/bin" is
        // cut at 8 and 13, and the next start, 14, ends the loop.
        const size_t End = std::min(Dirs.find(':', Start), Dirs.size());
        if (access((Dirs.substr(Start, End - Start) + "/" + Program).c_str(), X_OK) == 0) return true;
        Start = End + 1;
    }
    return false;
}

void EndChild(pid_t Child) {
    // To kill, 0 means the caller's own group and -1 every process it may signal.
    if (Child <= 0) return;
    kill(Child, SIGTERM);
    for (int I = 0; I < 100; ++I) {
        if (waitpid(Child, nullptr, WNOHANG) == Child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
}

TPrivateDesktop::~TPrivateDesktop() {
    Stop();
}

bool TPrivateDesktop::Start(int Width, int Height, std::string& Error) {
    // The display: Xvfb writes its number to the pipe once it accepts clients.
    int Pipe[2];
    if (pipe(Pipe) != 0) {
        Error = "cannot create a pipe";
        return false;
    }
    const std::string Screen = std::to_string(Width) + "x" + std::to_string(Height) + "x24";
    FXvfb =
        Spawn("Xvfb",
              {"-displayfd", std::to_string(Pipe[1]), "-screen", "0", Screen, "-nolisten", "tcp", "-noreset"},
              {}, "");
    // While this end stayed open here, the read below would not see the pipe end if Xvfb died.
    close(Pipe[1]);
    std::string Number;
    pollfd P{Pipe[0], POLLIN, 0};
    // The ten seconds are allowed for each character, not for the whole number.
    while (poll(&P, 1, 10000) > 0) {
        char C;
        if (read(Pipe[0], &C, 1) != 1 || C == '\n') break;
        Number += C;
    }
    close(Pipe[0]);
    if (FXvfb < 0 || Number.empty()) {
        Error = "Xvfb did not start (is it installed?)";
        return false;
    }
    FDisplayName = ":" + Number;
    FDisplay = XOpenDisplay(FDisplayName.c_str());
    if (!FDisplay) {
        Error = "cannot open the display " + FDisplayName;
        return false;
    }
    PaintRoot(0);

    // The sound server, in a runtime folder of its own.
    std::string Pattern = (std::filesystem::temp_directory_path() / "corvane-bench-sound-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) {
        Error = "cannot create the sound server's folder";
        return false;
    }
    FRuntimeDir = Pattern;
    FPulse =
        Spawn("pulseaudio",
              {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
               "--disallow-exit", "--log-target=stderr", "--log-level=error", "-L",
               std::string("module-null-sink rate=48000 channels=2 sink_name=") + Sink, "-L",
               "module-native-protocol-unix auth-anonymous=1"},
              {{"XDG_RUNTIME_DIR", FRuntimeDir}, {"HOME", FRuntimeDir}}, FRuntimeDir + "/pulseaudio.log");
    const std::string Socket = FRuntimeDir + "/pulse/native";
    for (int I = 0; I < 500 && access(Socket.c_str(), F_OK) != 0; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (FPulse < 0 || access(Socket.c_str(), F_OK) != 0) {
        Error = "the sound server did not start (is pulseaudio installed?), see " + FRuntimeDir +
                "/pulseaudio.log";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
}

void TPrivateDesktop::Stop() {
    // The connection is closed while Xvfb still runs, since Xlib by default ends the program when
    // its server goes away. The folder goes last, as the daemon keeps its log and socket there.
    if (FDisplay) XCloseDisplay(FDisplay);
    FDisplay = nullptr;
    EndChild(FPulse);
    EndChild(FXvfb);
    FPulse = FXvfb = -1;
    if (!FRuntimeDir.empty()) {
        std::error_code Ignored;
        std::filesystem::remove_all(FRuntimeDir, Ignored);
        FRuntimeDir.clear();
    }
}

std::vector<std::pair<std::string, std::string>> TPrivateDesktop::Environment() const {
    return {{"DISPLAY", FDisplayName}, {"XDG_RUNTIME_DIR", FRuntimeDir}, {"PULSE_SERVER", PulseServer()}};
}

int64_t TPrivateDesktop::PaintRoot(int Level) {
    const Window Root = DefaultRootWindow(FDisplay);
    const unsigned long Pixel = static_cast<unsigned long>(Level) * 0x010101;
    const int64_t Before = av::av_gettime();
    // A new background shows only once the window is cleared, and XSync waits for the server, so
    // the change happened between the two clock readings; their middle is off by at most half that
    // span. Level 128 gives pixel 0x808080.
    XSetWindowBackground(FDisplay, Root, Pixel);
    XClearWindow(FDisplay, Root);
    XSync(FDisplay, False);
    return (Before + av::av_gettime()) / 2;
}

}  // namespace corvane::bench
