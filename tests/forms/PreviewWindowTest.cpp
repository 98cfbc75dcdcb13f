// The Qt preview window, alone and shown by a task's preview step from a worker thread.
#include <corvane/Threads.h>
#include <corvane/qt/MainThread.h>
#include <corvane/qt/PreviewWindow.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <atomic>

#include "platform/Thread.h"
#include "transcoder/EngineFixture.h"
#include "transcoder/FFmpeg.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

bool WaitExposed(QWidget& W) {
    return MainThreadWait([&] { return W.windowHandle() && W.windowHandle()->isExposed(); }, 5000);
}

QString Artifact(const QString& Name) {
    QDir().mkpath(CORVANE_ARTIFACT_DIR);
    return QString(CORVANE_ARTIFACT_DIR) + "/" + Name;
}

// The preview windows on screen.
QList<TPreviewerForm*> PreviewForms() {
    QList<TPreviewerForm*> Forms;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* F = dynamic_cast<TPreviewerForm*>(W)) Forms.append(F);
    return Forms;
}

// Vertical bars of grey levels with a coloured band, moving with Shift.
TFramePtr TestPicture(int Width, int Height, int Shift) {
    TFramePtr F = NewPicture(AV_PIX_FMT_YUV420P, Width, Height);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            F->data[0][Y * F->linesize[0] + X] = uint8_t(16 + ((X + Shift) % Width) * 219 / Width);
    for (int Y = 0; Y < Height / 2; ++Y)
        for (int X = 0; X < Width / 2; ++X) {
            const bool Band = Y > Height / 6 && Y < Height / 3;
            F->data[1][Y * F->linesize[1] + X] = Band ? 60 : 128;
            F->data[2][Y * F->linesize[2] + X] = Band ? 200 : 128;
        }
    return F;
}

class PreviewWindow : public EngineTest {
  protected:
    void SetUp() override {
        InstallQtHandOff();
        InstallPreviewWindow();
    }
    void TearDown() override {
        SetPreviewWindowFactory(nullptr);
        RemoveQtHandOff();
    }
};

// A tool window that stays on top with only a close button, centred, its
// client area the first picture's size, captioned with the picture's time.
TEST_F(PreviewWindow, LooksAsAPreviewWindow) {
    bool Closed = false;
    TPreviewerForm Form([&] { Closed = true; });
    TBitmap Picture(160, 120);
    for (int Y = 0; Y < 120; ++Y)
        for (int X = 0; X < 160; ++X) {
            uint8_t* P = Picture.ScanLine(Y) + X * 4;
            P[0] = uint8_t(X), P[1] = uint8_t(Y * 2), P[2] = 200, P[3] = 255;
        }
    Form.Open(160, 120);
    Form.SetCaption("00:01:02.345");
    Form.Draw(Picture);
    ASSERT_TRUE(WaitExposed(Form));

    const Qt::WindowFlags Flags = Form.windowFlags();
    EXPECT_EQ(Flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(Flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(Flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(Flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(Form.windowTitle(), "00:01:02.345");
    EXPECT_EQ(Form.size(), QSize(160, 120));
    EXPECT_EQ(Form.minimumSize(), Form.maximumSize());
    const QPoint Centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((Form.geometry().center() - Centre).manhattanLength(), 2);

    const QImage Shown = Form.grab().toImage();
    EXPECT_EQ(Shown.pixelColor(10, 20), QColor(200, 40, 10));
    EXPECT_EQ(Shown.pixelColor(150, 100), QColor(200, 200, 150));

    // Later pictures are drawn without resizing the window.
    Form.Draw(TBitmap(320, 240));
    EXPECT_EQ(Form.size(), QSize(160, 120));
    EXPECT_EQ(Form.grab().toImage().pixelColor(10, 20), QColor(0, 0, 0));

    Form.close();
    EXPECT_TRUE(Closed);
}

// Pressing anywhere on the picture and moving drags the window.
TEST_F(PreviewWindow, DraggedByAnyPoint) {
    TPreviewerForm Form([] {});
    Form.Open(100, 80);
    ASSERT_TRUE(WaitExposed(Form));
    const QPoint Start = Form.pos();
    const QPointF Local(60, 30);
    const QPointF Global = Form.mapToGlobal(Local);
    QMouseEvent Press(QEvent::MouseButtonPress, Local, Local, Global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&Form, &Press);
    for (const QPointF Step : {QPointF(10, 5), QPointF(35, -20)}) {
        QMouseEvent Move(QEvent::MouseMove, Local + Step, Local + Step, Global + Step, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Form, &Move);
    }
    const QPointF End = Global + QPointF(35, -20);
    QMouseEvent Release(QEvent::MouseButtonRelease, Local, Local, End, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&Form, &Release);
    // Without a window manager (as under the virtual display) the window follows the pointer itself.
    EXPECT_EQ(Form.pos(), Start + QPoint(35, -20));
    // Moves after the release do not drag.
    QMouseEvent Move(QEvent::MouseMove, Local, Local, End + QPointF(50, 50), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&Form, &Move);
    EXPECT_EQ(Form.pos(), Start + QPoint(35, -20));
}

// A task previews from its worker thread into a real window; when the user
// closes it the task stops previewing (and goes on), and setting the preview
// again opens a new window.
TEST_F(PreviewWindow, ClosingEndsThePreviewsOfTheTask) {
    TCustomFFmpeg Task;
    Task.PreviewInterval = 0;
    TCodecContextPtr Enc = PictureContext(AV_PIX_FMT_YUV420P, 320, 240);
    Task.SetPostFlagsLocked(pfPreviewWindow);

    std::atomic<int> Shown{0}, AfterClose{0};
    std::atomic<bool> Closing{false};
    TThread Worker([&](TThread&) {
        for (int I = 0; I < 2000 && Task.PostFlags() != 0; ++I) {
            TFramePtr F = TestPicture(320, 240, I * 4);
            Task.ShowPreview(F.get(), TPictureLayout::Of(Enc.get()), false, 62340000 + I * 40000, I + 1);
            if (Task.PostFlags() != 0) ++(Closing ? AfterClose : Shown);
            usleep(5000);
        }
    });
    ASSERT_TRUE(MainThreadWait([&] { return Shown >= 5 && PreviewForms().size() == 1; }, 10000));
    TPreviewerForm* Form = PreviewForms()[0];
    ASSERT_TRUE(WaitExposed(*Form));
    EXPECT_TRUE(Form->windowTitle().startsWith("00:01:0")) << Form->windowTitle().toStdString();
    EXPECT_EQ(Form->size(), QSize(320, 240));
    // The virtual display has no window manager to draw the title bar: the
    // screenshot names the title and the kind of window beside it.
    QPixmap Screen = QGuiApplication::primaryScreen()->grabWindow(0);
    {
        QPainter Painter(&Screen);
        Painter.setPen(Qt::yellow);
        Painter.drawRect(Form->geometry().adjusted(-1, -1, 0, 0));
        Painter.drawText(
            Form->geometry().topLeft() + QPoint(0, -8),
            "title \"" + Form->windowTitle() + "\", tool window, stays on top, close button only");
    }
    Screen.save(Artifact("preview_window.png"));
    Form->grab().save(Artifact("preview_window_client.png"));

    Closing = true;
    Form->close();
    ASSERT_TRUE(Worker.WaitFor(10000));
    EXPECT_EQ(Task.PostFlags(), 0);
    EXPECT_EQ(Task.Previewer, nullptr);
    EXPECT_LE(AfterClose, 1);  // at most the picture already on its way
    EXPECT_TRUE(MainThreadWait([] { return PreviewForms().empty(); }, 2000));

    Task.SetPostFlagsLocked(pfPreviewWindow);
    TThread Again([&](TThread&) {
        TFramePtr F = TestPicture(320, 240, 0);
        Task.ShowPreview(F.get(), TPictureLayout::Of(Enc.get()), false, 5000000, 1);
    });
    ASSERT_TRUE(Again.WaitFor(10000));
    ASSERT_EQ(PreviewForms().size(), 1);
    EXPECT_EQ(PreviewForms()[0]->windowTitle(), "00:00:05.005");
    Task.SetPostFlagsLocked(0);  // the application turns the preview off
    EXPECT_TRUE(PreviewForms().empty());
}

}  // namespace
