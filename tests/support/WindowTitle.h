// What the window manager reads as a window's title: the X properties WM_NAME
// and _NET_WM_NAME of the top-level window, read back with xprop. Qt's own
// windowTitle() does not show what Qt adds to the title on its way to the server.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

namespace corvane::test {

struct TWindowManagerTitle {
    QString WmName;     // WM_NAME
    QString NetWmName;  // _NET_WM_NAME (UTF-8)
    QString Error;      // why nothing could be read
};

inline TWindowManagerTitle ReadWindowManagerTitle(QWidget* Window) {
    TWindowManagerTitle Title;
    QProcess Xprop;
    Xprop.start("xprop", {"-id", QString::number(Window->window()->winId()), "WM_NAME", "_NET_WM_NAME"});
    if (!Xprop.waitForFinished(10000) || Xprop.exitCode() != 0) {
        Title.Error = "xprop failed: " + QString::fromLocal8Bit(Xprop.readAllStandardError());
        return Title;
    }
    // WM_NAME(STRING) = "..."   _NET_WM_NAME(UTF8_STRING) = "..."
    static const QRegularExpression Line(R"re(^(\w+)\([\w]+\) = "(.*)"$)re");
    for (const QString& Text : QString::fromUtf8(Xprop.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch Match = Line.match(Text.trimmed());
        if (!Match.hasMatch()) continue;
        QString Value = Match.captured(2);
        Value.replace("\\\"", "\"").replace("\\\\", "\\");
        if (Match.captured(1) == "WM_NAME") Title.WmName = Value;
        if (Match.captured(1) == "_NET_WM_NAME") Title.NetWmName = Value;
    }
    return Title;
}

}  // namespace corvane::test
