// Discfold: rips DVD titles into one MP4 file.
#include <corvane/qt/MainThread.h>
#include <corvane/qt/PreviewWindow.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <clocale>

#include "DVDRipperFrm.h"
#include "DiscfoldArt.h"

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // option texts use "." in numbers whatever the locale
    QApplication::setDesktopFileName("discfold");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(corvane::DiscfoldIcon(256))));
    corvane::InstallQtHandOff();
    corvane::InstallPreviewWindow();
    corvane::TfrmDVDRipper Form;
    Form.show();
    return App.exec();
}
