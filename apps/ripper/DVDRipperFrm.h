// Discfold's main window: pick DVD titles, choose an MP4 file, and convert
// the titles one after the other into it, with progress, the log and an
// optional preview.
#pragma once

#include <corvane/FFEncode.h>
#include <corvane/FFLog.h>

#include <QWidget>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace corvane {

class TfrmDVDRipper : public QWidget {
    Q_OBJECT

  public:
    explicit TfrmDVDRipper(QWidget* Parent = nullptr);
    ~TfrmDVDRipper() override;

    QPushButton* btnOpen;
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnPause;
    QPushButton* btnResume;
    QPushButton* btnWebSite;
    QComboBox* cboLogLevel;
    QCheckBox* chkPreview;
    QPlainTextEdit* mmoLog;
    QLabel* lblStatus;
    QProgressBar* ProgressBar1;
    std::unique_ptr<TVEZorovar> VEZorovar;
    std::unique_ptr<TFFLogger> FFLogger;

    // The maker's web address shown and opened by "Web Site".
    const QString& WebAddress() const { return FWebAddress; }
    // "Demo of VEZorovar <version>": the caption of the program's message boxes.
    const QString& ApplicationTitle() const { return FApplicationTitle; }

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

  private:
    void FormCreate();
    void btnOpenClick();
    void btnStartClick();
    void btnStopClick();
    void btnPauseClick();
    void btnResumeClick();
    void btnWebSiteClick();
    void cboLogLevelChange();
    void chkPreviewClick();
    void VEZorovarProgress(TObject* Sender, PProgressInfo AProgressInfo);
    void VEZorovarTerminate(TObject* Sender, const TTerminateInfo& ATerminateInfo);
    void FFLoggerLog(TObject* Sender, TThreadID AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg);

    void Log(const QString& Line);

    QString FLastOutputFile;
    QString FWebAddress;
    QString FApplicationTitle;
};

}  // namespace corvane
