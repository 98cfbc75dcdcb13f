// Driving Lumeview's window as a user does, and reading back what it shows
// and plays: the screen (the X server's pixels, where the player draws) and
// the private sound server's monitor (tests/support/private-session.sh).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "PlayerFrm.h"
#include "VideoPanel.h"
#include "base/LibAVHolders.h"
#include "support/ModalAnswerer.h"

namespace corvane::test {

// Pumps the events until Done holds; false after Seconds.
inline bool WaitFor(const std::function<bool()>& Done, double Seconds) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > Seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

// Pumps the events for Seconds.
inline void Pump(double Seconds) {
    WaitFor([] { return false; }, Seconds);
}

// What the X server shows of a widget (pictures drawn by the player included).
inline QImage ScreenOf(QWidget* Widget) {
    QScreen* Screen = QGuiApplication::primaryScreen();
    const QPoint Origin = Widget->mapToGlobal(QPoint(0, 0));
    return Screen->grabWindow(0, Origin.x(), Origin.y(), Widget->width(), Widget->height()).toImage();
}

// Keeps what the screen shows of a window in the test artifacts as NAME.png.
inline void SaveScreenshot(QWidget* Window, const std::string& Name) {
    QDir().mkpath(CORVANE_ARTIFACT_DIR);
    ScreenOf(Window).save(QString(CORVANE_ARTIFACT_DIR) + "/" + QString::fromStdString(Name) + ".png");
}

// Where a picture of Width x Height lies in a panel of the given size when its shape is kept.
inline QRect FittedPicture(QSize Panel, int Width, int Height) {
    const double Scale = std::min(double(Panel.width()) / Width, double(Panel.height()) / Height);
    const int W = int(Width * Scale), H = int(Height * Scale);
    return QRect((Panel.width() - W) / 2, (Panel.height() - H) / 2, W, H);
}

// The mean colour of a small square around a point.
inline QColor MeanColour(const QImage& Image, QPoint Centre, int Radius = 3) {
    long R = 0, G = 0, B = 0, N = 0;
    for (int Y = Centre.y() - Radius; Y <= Centre.y() + Radius; ++Y)
        for (int X = Centre.x() - Radius; X <= Centre.x() + Radius; ++X) {
            if (!Image.valid(X, Y)) continue;
            const QRgb P = Image.pixel(X, Y);
            R += qRed(P);
            G += qGreen(P);
            B += qBlue(P);
            ++N;
        }
    return N ? QColor(int(R / N), int(G / N), int(B / N)) : QColor();
}

inline int Luma(const QColor& C) {
    return (C.red() * 299 + C.green() * 587 + C.blue() * 114) / 1000;
}

// The test clips' colour bars, left to right: white, yellow, cyan, green,
// magenta, red, blue, black.
inline const std::vector<QColor>& BarColours() {
    static const std::vector<QColor> Bars = {
        QColor(235, 235, 235), QColor(235, 235, 16), QColor(16, 235, 235), QColor(16, 235, 16),
        QColor(235, 16, 235),  QColor(235, 16, 16),  QColor(16, 16, 235),  QColor(16, 16, 16)};
    return Bars;
}

// The colours of the eight bars of a picture lying at Picture in Image, sampled near its top (the
// moving box crosses the middle).
inline std::vector<QColor> BarsIn(const QImage& Image, QRect Picture) {
    std::vector<QColor> Bars;
    for (int I = 0; I < 8; ++I)
        Bars.push_back(MeanColour(Image, QPoint(Picture.left() + Picture.width() * (2 * I + 1) / 16,
                                                Picture.top() + Picture.height() / 8)));
    return Bars;
}

// Whether every bar is near its colour (each component within Tolerance).
inline ::testing::AssertionResult ShowsTheBars(const std::vector<QColor>& Bars, int Tolerance = 60) {
    for (size_t I = 0; I < Bars.size(); ++I) {
        const QColor& Want = BarColours()[I];
        const QColor& Got = Bars[I];
        if (std::abs(Got.red() - Want.red()) > Tolerance ||
            std::abs(Got.green() - Want.green()) > Tolerance ||
            std::abs(Got.blue() - Want.blue()) > Tolerance)
            return ::testing::AssertionFailure() << "bar " << I << " is " << Got.name().toStdString()
                                                 << ", not near " << Want.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The horizontal centre of the white box in a row of the picture, -1 when none.
inline int BoxCentre(const QImage& Image, QRect Picture) {
    const int Y = Picture.center().y();
    int First = -1, Last = -1;
    // The box is the one white run right of the first bar (which is white too).
    for (int X = Picture.left() + Picture.width() / 8 + Picture.width() / 64; X < Picture.right(); ++X) {
        const QRgb P = Image.pixel(X, Y);
        if (qRed(P) > 200 && qGreen(P) > 200 && qBlue(P) > 200) {
            if (First < 0) First = X;
            Last = X;
        }
    }
    return First < 0 ? -1 : (First + Last) / 2 - Picture.left();
}

// Answers the modal dialogs the window opens, as they come: file dialogs get
// the next queued name typed in, the DVD dialog is handled by a callback,
// anything else is recorded and closed.
class TDialogAnswers : public TModalAnswerer {
  public:
    QStringList FileNames;                      // typed into the file dialogs, in turn; none left: cancelled
    std::function<void(QWidget*)> OtherDialog;  // the DVD title dialog and the like
    QStringList Unexpected;                     // titles of dialogs nobody answered
    int FileDialogs = 0;

  private:
    void Act(QWidget* Modal) override {
        if (auto* Files = qobject_cast<QFileDialog*>(Modal)) {
            ++FileDialogs;
            auto* Name = Files->findChild<QLineEdit*>("fileNameEdit");
            if (FileNames.isEmpty() || !Name) {
                Files->reject();
                return;
            }
            Name->setText(FileNames.takeFirst());
            QMetaObject::invokeMethod(Files, "accept");
        } else if (OtherDialog) {
            OtherDialog(Modal);
        } else {
            Unexpected << Modal->windowTitle();
            Modal->close();
        }
    }
};

// What the private sound server played over a stretch of time, from its sink's monitor.
struct TRecording {
    bool Opened = false;
    std::string Error;
    double Seconds = 0;
    double Tone[2] = {0, 0};   // pitch of each channel (from its zero crossings); 0 when silent
    double Level[2] = {0, 0};  // root mean square of each channel, 0..1
};

// The first channel as it was played, and the tone of each 20 ms of it.
struct TSoundTrace {
    static constexpr int Rate = 48000, Window = Rate / 50;
    std::vector<float> Samples;
    // Per window: 0 silent, else its pitch from the zero crossings (Hz).
    std::vector<double> Pitch() const {
        std::vector<double> Pitches;
        for (size_t Start = 0; Start + Window <= Samples.size(); Start += Window) {
            double Squares = 0;
            int Crossings = 0;
            for (size_t I = Start; I < Start + Window; ++I) {
                Squares += double(Samples[I]) * Samples[I];
                if (I > Start && (Samples[I - 1] < 0) != (Samples[I] < 0)) ++Crossings;
            }
            const bool Silent = std::sqrt(Squares / Window) < 0.02;
            Pitches.push_back(Silent ? 0 : Crossings * 50 / 2.0);
        }
        return Pitches;
    }
};

inline TSoundTrace RecordTrace(double Seconds) {
    TSoundTrace Trace;
    const AVInputFormat* Pulse = av::av_find_input_format("pulse");
    AVDictionary* Options = nullptr;
    av::av_dict_set(&Options, "sample_rate", "48000", 0);
    av::av_dict_set(&Options, "channels", "2", 0);
    av::av_dict_set(&Options, "fragment_size", "1920", 0);
    AVFormatContext* Input = nullptr;
    const int Ret = Pulse ? av::avformat_open_input(&Input, "corvane_sink.monitor", Pulse, &Options) : -1;
    av::av_dict_free(&Options);
    if (Ret < 0) return Trace;
    TPacketPtr Packet(av::av_packet_alloc());
    const size_t Wanted = size_t(Seconds * TSoundTrace::Rate);
    while (Trace.Samples.size() < Wanted && av::av_read_frame(Input, Packet.get()) >= 0) {
        const auto* Samples = reinterpret_cast<const int16_t*>(Packet->data);
        for (int I = 0; I < Packet->size / 4; ++I) Trace.Samples.push_back(Samples[2 * I] / 32768.0f);
        av::av_packet_unref(Packet.get());
    }
    av::avformat_close_input(&Input);
    return Trace;
}

inline TRecording Record(double Seconds) {
    TRecording R;
    const AVInputFormat* Pulse = av::av_find_input_format("pulse");
    if (!Pulse) {
        R.Error = "no pulse input";
        return R;
    }
    AVDictionary* Options = nullptr;
    av::av_dict_set(&Options, "sample_rate", "48000", 0);
    av::av_dict_set(&Options, "channels", "2", 0);
    AVFormatContext* Input = nullptr;
    const int Ret = av::avformat_open_input(&Input, "corvane_sink.monitor", Pulse, &Options);
    av::av_dict_free(&Options);
    if (Ret < 0) {
        R.Error = "cannot open the sink's monitor";
        return R;
    }
    R.Opened = true;
    TPacketPtr Packet(av::av_packet_alloc());
    const int64_t Wanted = int64_t(Seconds * 48000);
    int64_t Frames = 0;
    std::vector<int64_t> Crossings[2];  // sample numbers where each channel crossed over
    int Side[2] = {0, 0};
    double Squares[2] = {0, 0};
    while (Frames < Wanted && av::av_read_frame(Input, Packet.get()) >= 0) {
        const auto* Samples = reinterpret_cast<const int16_t*>(Packet->data);
        const int Count = Packet->size / 4;
        for (int I = 0; I < Count && Frames < Wanted; ++I, ++Frames)
            for (int Ch = 0; Ch < 2; ++Ch) {
                const double V = Samples[2 * I + Ch] / 32768.0;
                Squares[Ch] += V * V;
                const int Now = V > 0.05 ? 1 : V < -0.05 ? -1 : Side[Ch];
                if (Side[Ch] != 0 && Now != Side[Ch]) Crossings[Ch].push_back(Frames);
                Side[Ch] = Now;
            }
        av::av_packet_unref(Packet.get());
    }
    av::avformat_close_input(&Input);
    R.Seconds = Frames / 48000.0;
    for (int Ch = 0; Ch < 2 && Frames > 0; ++Ch) {
        R.Level[Ch] = std::sqrt(Squares[Ch] / Frames);
        // The pitch from the middle half period, so that a gap (a seek, a switch) does not count.
        std::vector<int64_t> Halves;
        for (size_t I = 1; I < Crossings[Ch].size(); ++I)
            Halves.push_back(Crossings[Ch][I] - Crossings[Ch][I - 1]);
        if (Halves.size() < 10) continue;
        std::nth_element(Halves.begin(), Halves.begin() + Halves.size() / 2, Halves.end());
        // Whole samples: average the half periods near the middle one for a finer value.
        const int64_t Middle = Halves[Halves.size() / 2];
        double Sum = 0;
        int N = 0;
        for (int64_t H : Halves)
            if (std::abs(H - Middle) <= 1) {
                Sum += double(H);
                ++N;
            }
        R.Tone[Ch] = 48000.0 / (2 * Sum / N);
    }
    return R;
}

}  // namespace corvane::test
