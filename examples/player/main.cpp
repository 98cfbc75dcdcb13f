// A Qt window that embeds the kit's player: open, pause, seek and volume.
//
//   corvane-player [FILE]
//
// The player draws into a native child window of the host (its X11 window
// id); the host tells it when that window changes size or is uncovered.
// Position and state events arrive in the main thread through the kit's
// hand-off, which InstallQtHandOff hooks into Qt's event loop.
#include <corvane/Corvane.h>

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

using namespace corvane;

// The surface the player draws on: a native window that Qt never paints.
class TVideoSurface : public QWidget {
  public:
    explicit TVideoSurface(TRADedizi& Player, QWidget* Parent = nullptr) : QWidget(Parent), FPlayer(Player) {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setMinimumSize(320, 180);
    }
    TWindowHandle Handle() const { return static_cast<TWindowHandle>(winId()); }
    QPaintEngine* paintEngine() const override { return nullptr; }

  protected:
    // Uncovered: the picture is drawn again, also while paused.
    void paintEvent(QPaintEvent*) override {
        if (FPlayer.Playing()) FPlayer.Redraw();
    }
    // The drawing surface follows the window's size.
    void resizeEvent(QResizeEvent*) override {
        if (FPlayer.Playing()) FPlayer.UpdateScreenPosition();
    }

  private:
    TRADedizi& FPlayer;
};

class TPlayerWindow : public QWidget {
  public:
    TPlayerWindow() {
        setWindowTitle("Corvane player");
        resize(800, 520);
        auto* Surface = new TVideoSurface(FPlayer, this);
        FSurface = Surface;
        auto* Open = new QPushButton("Open...");
        FPause = new QPushButton("Pause");
        FPause->setCheckable(true);
        FPosition = new QSlider(Qt::Horizontal);
        FTime = new QLabel("--:--");
        auto* Volume = new QSlider(Qt::Horizontal);
        Volume->setRange(0, MaxAudioVolume);
        Volume->setValue(MaxAudioVolume);
        Volume->setMaximumWidth(120);
        Volume->setToolTip("Volume");

        auto* Controls = new QHBoxLayout;
        Controls->addWidget(Open);
        Controls->addWidget(FPause);
        Controls->addWidget(FPosition, 1);
        Controls->addWidget(FTime);
        Controls->addWidget(new QLabel("Volume"));
        Controls->addWidget(Volume);
        auto* Layout = new QVBoxLayout(this);
        Layout->addWidget(Surface, 1);
        Layout->addLayout(Controls);
        SetControls(false);

        connect(Open, &QPushButton::clicked, this, [this] {
            const QString Name = QFileDialog::getOpenFileName(this, "Open a medium");
            if (!Name.isEmpty()) OpenMedium(Name.toStdString());
        });
        connect(FPause, &QPushButton::clicked, this, [this] { FPlayer.TogglePause(); });
        // A seek once the slider is let go, to the exact picture asked for.
        connect(FPosition, &QSlider::sliderReleased, this,
                [this] { FPlayer.Seek(sfExact, false, int64_t(FPosition->value()) * 1000); });
        connect(Volume, &QSlider::valueChanged, this, [this](int Value) { FPlayer.SetAudioVolume(Value); });

        // Events of the player, in the main thread.
        FPlayer.OnFileOpen = [this](TObject*, int64_t Duration, int, int, int& Width, int& Height) {
            const qreal Ratio = FSurface->devicePixelRatioF();
            Width = qRound(FSurface->width() * Ratio);  // draw at the surface's size
            Height = qRound(FSurface->height() * Ratio);
            FDuration = Duration;
            FPosition->setRange(0, Duration > 0 ? int(Duration / 1000) : 0);
        };
        FPlayer.OnPosition = [this](TObject*, int64_t Position) {
            if (!FPosition->isSliderDown()) FPosition->setValue(int(Position / 1000));
            FTime->setText(QString("%1 / %2").arg(TimeText(Position), TimeText(FDuration)));
        };
        // What cannot be played is told, in the main thread: the whole medium
        // (the playback ends), or its pictures or its sound (the rest plays on).
        FPlayer.OnError = [this](TObject*, const std::string& Reason, TPlayErrorKind Kind) {
            if (Kind == peMedium)
                QMessageBox::warning(this, "Corvane player", QString::fromStdString(Reason));
            else
                setWindowTitle(windowTitle() + " (" + QString::fromStdString(Reason) + ")");
        };
        FPlayer.OnState = [this](TObject*, TPlayState State) {
            FPause->setChecked(State == psPause || State == psStep);
            if (State == psStop) SetControls(false);
        };
    }

    // Loads the libraries on first use: the media libraries and SDL come from the system.
    bool OpenMedium(const std::string& Name) {
        if (!FPlayer.LibrariesLoaded() && !FPlayer.LoadLibraries("")) {
            QMessageBox::critical(this, "Corvane player", QString::fromStdString(FPlayer.LastErrorText()));
            return false;
        }
        LoadDVDPlugIn("");  // "opendvd:" addresses, when the plug-in is installed
        FPlayer.Stop(true);
        if (!FPlayer.Open(Name, FSurface->Handle())) {
            QMessageBox::warning(this, "Corvane player", QString::fromStdString(FPlayer.LastErrorText()));
            return false;
        }
        setWindowTitle(QString::fromStdString(Name) + " - Corvane player");
        SetControls(true);
        return true;
    }

  protected:
    // The player stops before the window it draws into goes.
    void closeEvent(QCloseEvent*) override { FPlayer.Stop(true); }

  private:
    static QString TimeText(int64_t Microseconds) {
        if (Microseconds < 0) return "--:--";
        const int64_t Seconds = Microseconds / 1000000;
        return QString("%1:%2").arg(Seconds / 60).arg(Seconds % 60, 2, 10, QChar('0'));
    }
    void SetControls(bool Playing) {
        FPause->setEnabled(Playing);
        FPosition->setEnabled(Playing);
        if (!Playing) {
            FPosition->setValue(0);
            FTime->setText("--:--");
        }
    }

    TRADedizi FPlayer;
    TVideoSurface* FSurface;
    QPushButton* FPause;
    QSlider* FPosition;
    QLabel* FTime;
    int64_t FDuration = -1;
};

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    // Calls the kit queues for the main thread run in Qt's event loop.
    InstallQtHandOff();
    TPlayerWindow Window;
    Window.show();
    if (argc > 1) Window.OpenMedium(argv[1]);
    const int Status = Application.exec();
    RemoveQtHandOff();
    return Status;
}
