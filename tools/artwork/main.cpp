// Writes the programs' pictures at build time: the icons in the sizes of the
// desktop's icon theme, and Lumeview's watermark.
//   corvane-artwork ICON_THEME_DIR WATERMARK_FILE
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "DiscfoldArt.h"
#include "LumeviewArt.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane-artwork ICON_THEME_DIR WATERMARK_FILE\n");
        return 2;
    }
    // Drawing needs fonts but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication App(argc, argv);

    const QString Theme = QString::fromLocal8Bit(argv[1]);
    for (int Size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString Folder = QString("%1/%2x%2/apps").arg(Theme).arg(Size);
        if (!QDir().mkpath(Folder) || !corvane::LumeviewIcon(Size).save(Folder + "/lumeview.png") ||
            !corvane::DiscfoldIcon(Size).save(Folder + "/discfold.png")) {
            std::fprintf(stderr, "corvane-artwork: cannot write the icons in %s\n", qPrintable(Folder));
            return 1;
        }
    }
    const QString Watermark = QString::fromLocal8Bit(argv[2]);
    if (!corvane::LumeviewWatermark().save(Watermark)) {
        std::fprintf(stderr, "corvane-artwork: cannot write %s\n", qPrintable(Watermark));
        return 1;
    }
    return 0;
}
