// Lumeview: plays video and audio files and DVD titles.
//   lumeview [--paused] [FILE | opendvd:ADDRESS]
#include <corvane/qt/MainThread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "LumeviewArt.h"
#include "PlayerFrm.h"

namespace {

int SignalPipe[2] = {-1, -1};

void Terminate(int) {
    const char Byte = 1;
    [[maybe_unused]] ssize_t Written = write(SignalPipe[1], &Byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C) close the window as
// a user would, so that the playback ends cleanly. Installed before the
// player's sound and picture library starts, which would otherwise take these
// signals for itself and leave the program running.
void CloseOnSignals(QWidget& Window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0) return;
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &Window);
    QObject::connect(Notifier, &QSocketNotifier::activated, &Window, [&Window] {
        char Byte;
        [[maybe_unused]] ssize_t Read = read(SignalPipe[0], &Byte, 1);
        Window.close();
    });
    struct sigaction Action {};
    Action.sa_handler = Terminate;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(Signal, &Action, nullptr);
}

// The command line, read before any window exists so that --help, --version
// and mistakes need no display; exits for those.
struct TArguments {
    bool Paused = false;
    QString Medium;
};

TArguments ReadArguments(int argc, char** argv) {
    QCoreApplication Reader(argc, argv);
    QCoreApplication::setApplicationName("lumeview");
    QCoreApplication::setApplicationVersion("5.1b");
    QCommandLineParser Parser;
    Parser.setApplicationDescription("Plays a video or audio file, or a DVD title.");
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOption({"paused", "Show the first picture and wait (as \"Open Paused\")."});
    Parser.addPositionalArgument("medium", "A file to play, or an \"opendvd:\" address of a DVD title.",
                                 "[FILE | opendvd:ADDRESS]");
    Parser.process(Reader);
    if (Parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "lumeview: one medium at a time\n\n%s", qPrintable(Parser.helpText()));
        std::exit(2);
    }
    TArguments Arguments;
    Arguments.Paused = Parser.isSet("paused");
    if (!Parser.positionalArguments().isEmpty()) Arguments.Medium = Parser.positionalArguments().first();
    return Arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const TArguments Arguments = ReadArguments(argc, argv);

    // The player draws into X11 windows: on a Wayland desktop Qt goes through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication App(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // filter and option texts use "." in numbers whatever the locale
    QApplication::setApplicationName("lumeview");
    QApplication::setApplicationVersion("5.1b");
    QApplication::setDesktopFileName("lumeview");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(corvane::LumeviewIcon(256))));

    corvane::InstallQtHandOff();
    corvane::TfrmPlayer Form;
    CloseOnSignals(Form);
    if (Arguments.Paused) Form.chkOpenPaused->setChecked(true);
    Form.show();
    if (!Arguments.Medium.isEmpty()) {
        // Once the window is on the screen, so that the pictures have their place.
        QTimer::singleShot(0, &Form, [&Form, Medium = Arguments.Medium] { Form.OpenMedium(Medium); });
    }
    return App.exec();
}
