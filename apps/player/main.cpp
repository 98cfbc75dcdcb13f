// Lumeview: plays video and audio files and DVD titles.
//   lumeview [--paused] [FILE | opendvd:ADDRESS]
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QTimer>
#include <clocale>
#include <cstdio>

#include "LumeviewArt.h"
#include "PlayerFrm.h"
#include "forms/MainThread.h"

int main(int argc, char** argv) {
    // The player draws into X11 windows: on a Wayland desktop Qt goes through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication App(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // filter and option texts use "." in numbers whatever the locale
    QApplication::setApplicationName("lumeview");
    QApplication::setApplicationVersion("5.1b");
    QApplication::setDesktopFileName("lumeview");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(corvane::LumeviewIcon(256))));

    QCommandLineParser Arguments;
    Arguments.setApplicationDescription("Plays a video or audio file, or a DVD title.");
    Arguments.addHelpOption();
    Arguments.addVersionOption();
    Arguments.addOption({"paused", "Show the first picture and wait (as \"Open Paused\")."});
    Arguments.addPositionalArgument("medium", "A file to play, or an \"opendvd:\" address of a DVD title.",
                                    "[FILE | opendvd:ADDRESS]");
    Arguments.process(App);
    if (Arguments.positionalArguments().size() > 1) {
        std::fprintf(stderr, "lumeview: one medium at a time\n%s", qPrintable(Arguments.helpText()));
        return 2;
    }

    corvane::InstallQtHandOff();
    corvane::TfrmPlayer Form;
    if (Arguments.isSet("paused")) Form.chkOpenPaused->setChecked(true);
    Form.show();
    if (!Arguments.positionalArguments().isEmpty()) {
        const QString Medium = Arguments.positionalArguments().first();
        // Once the window is on the screen, so that the pictures have their place.
        QTimer::singleShot(0, &Form, [&Form, Medium] { Form.OpenMedium(Medium); });
    }
    return App.exec();
}
