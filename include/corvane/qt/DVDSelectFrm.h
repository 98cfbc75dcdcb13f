// The DVD title selection dialog: the user picks a source (an optical drive,
// a DVD folder or an image file), sees its titles with their streams and
// chapters, chooses per title a chapter range, audio and subtitle streams,
// deinterlacing and whether the video is dropped, and gets "opendvd:"
// addresses back. The player asks for one title, the ripper for any number.
#pragma once

#include <corvane/DVDListing.h>
#include <corvane/Export.h>

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane {

/// The DVD title selection dialog (see the file's description); frmDVDSelect gives the one instance.
class CORVANE_EXPORT TfrmDVDSelect : public QDialog {
    Q_OBJECT

  public:
    /// The dialog, empty; the DVD plug-in must be loaded before a source is listed.
    explicit TfrmDVDSelect(QWidget* Parent = nullptr);
    /// Frees the listing.
    ~TfrmDVDSelect() override;

    /// Lists a source; shows "No DVD title(s) found. Maybe not a valid DVD." and
    /// keeps the previous listing when it has no title.
    void ListSource(const std::string& Source);
    /// Whether list items carry check boxes (the ripper) or not (the player).
    void SetCheckBoxes(bool On);
    /// The address of the selected item with title data, if any.
    bool SelectedAddress(std::string& Address) const;
    /// The addresses of the checked items with title data, in list order.
    std::vector<std::string> CheckedAddresses() const;

    QPushButton* btnOpen;        ///< "Open": picks a source through PopupMenu1
    QPushButton* btnOk;          ///< "OK": accepts the choice
    QPushButton* btnCancel;      ///< "Cancel"
    QSpinBox* updFrom;           ///< the first chapter of the selected title
    QSpinBox* updTo;             ///< the last chapter of the selected title
    QComboBox* cboAudio;         ///< the sound stream of the selected title
    QComboBox* cboSubtitle;      ///< the subtitle stream of the selected title
    QCheckBox* chkDeinterlace;   ///< "Deinterlace"
    QCheckBox* chkDisableVideo;  ///< "Disable Video"
    QTreeWidget* lvTitles;       ///< the titles with their choices
    QPlainTextEdit* mmoLog;      ///< the description of the source
    QMenu* PopupMenu1;           ///< the sources: drives, "Select DVD Folder", "Select ISO File"

  private:
    void FormCreate();
    void btnOpenClick();
    void SourceMenuClick(QAction* Item);
    void lvTitlesSelectItem();
    void lvTitlesChange();
    void ShowDetails(const TDVDTitleBlock& Block);
    void txtFromChange();
    void txtToChange();
    void updFromChangingEx(int NewValue);
    void updToChangingEx(int NewValue);
    void cboAudioChange();
    void cboSubtitleChange();
    void chkDeinterlaceClick();
    void chkDisableVideoClick();

    TDVDTitleBlock* SelectedBlock() const;
    /// Sets Column.
    void SetColumn(int Column, const std::string& Text);

    TDVDListing FListing;
    std::string FLastFolder;
    bool FCheckBoxes = false;
    int FUpdating = 0;  ///< suppresses the change handlers while the dialog sets controls itself
    QLabel* lblFrom;
    QLabel* lblTo;
    QLabel* lblAudio;
    QLabel* lblSubtitle;
};

/// The player's choice of one title: its address and true after OK.
CORVANE_EXPORT bool SelectDVDTitle(std::string& Address);
/// The ripper's choice: after OK, Addresses receives every checked title's address.
CORVANE_EXPORT bool SelectDVDTitles(std::vector<std::string>& Addresses);
/// The platform's folder picker, starting at Folder when it exists; on a
/// confirmed choice Folder gets it with a trailing "/".
CORVANE_EXPORT bool BrowseForFolder(const std::string& Title, const std::string& Root, std::string& Folder);
/// "Select DVD Device" with the optical drives, "Select DVD Folder" (data -1)
/// and "Select ISO File" (data -2); Click receives every clickable item.
CORVANE_EXPORT void FillSourceMenu(QMenu* Menu, const std::function<void(QAction*)>& Click);

/// The dialog instance, created on first use.
CORVANE_EXPORT TfrmDVDSelect* frmDVDSelect();

}  // namespace corvane
