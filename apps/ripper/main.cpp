// Discfold: rips DVD titles into one MP4 file.
#include <QApplication>
#include <clocale>

#include "DVDRipperFrm.h"
#include "forms/MainThread.h"
#include "forms/PreviewWindow.h"

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // option texts use "." in numbers whatever the locale
    corvane::InstallQtHandOff();
    corvane::InstallPreviewWindow();
    corvane::TfrmDVDRipper Form;
    Form.show();
    return App.exec();
}
