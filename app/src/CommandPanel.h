#pragma once
// CommandPanel: the controls at the right of the main window, laid out with Qt layouts. It
// holds no settings of its own: every user action leaves as a signal, and the window shows its
// state through the Show* operations. Every control has an objectName for tests and styling.

#include "core/Modes.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace tsl {

class CFxButton;
class CMyComboBox;

// The three collection boxes: at most one of them is ticked.
enum class CollectionBox { Merge, MultiPageTif, SamePdf };

class CommandPanel : public QWidget {
    Q_OBJECT
public:
    explicit CommandPanel(QWidget* parent = nullptr);

    // --- state shown ---------------------------------------------------------------------
    void ShowExposureRange(int minimum, int maximum);
    void ShowExposure(int value);         // slider and value box, no signal
    void ShowAutoExposure(bool on);       // "自动" ticked, slider disabled; no signal
    void ShowNamingMode(NamingMode mode); // no signal
    // The portrait camera has no exposure here: slider and "自动" disabled, "自动" ticked.
    // Enabled again: "自动" usable, the slider as ShowAutoExposure left it.
    void ShowExposureAvailable(bool available);
    void ShowPrefixes(const QStringList& prefixes, const QString& selected);
    // Runs behind "编辑..." of the prefix box; true with the new prefixes when confirmed.
    void SetPrefixEditor(std::function<bool(QStringList& prefixes)> editor);
    QString CurrentPrefix() const;
    void ShowIndex(int index); // leaves the box alone when it shows that number
    void ShowCropMode(CropMode mode);
    void ShowColourMode(ColorMode mode);
    void ShowBarcode(bool on);
    void ShowCollection(CollectionBox box, bool ticked);
    void ShowContinuous(bool on);
    // The model without recording and without exposure controls.
    void UseCompactLayout();

    // --- values typed by the user ----------------------------------------------------------
    // The index box as a number; false when it holds none.
    bool TypedIndex(int& index) const;
    // The interval box (seconds, 0.5 ... 3600); false when it holds no such number.
    bool TypedInterval(double& seconds) const;
    NamingMode CheckedNamingMode() const;
    bool CollectionTicked(CollectionBox box) const;
    bool CustomCropTicked() const;

    // A click on a collection box, given what collects pages right now. Returns the message
    // of the collection that wins (the clicked box is unticked again), or "" when the click
    // stands; the other two boxes are unticked then.
    QString ApplyCollectionClick(CollectionBox clicked, bool mergeDialogOpen, bool organizerOpen);

    // --- controls, for the window's accelerators and for tests -----------------------------
    CFxButton* CaptureButton() const { return capture_; }
    CFxButton* CaptureToPdfButton() const { return captureToPdf_; }
    CFxButton* CopyButton() const { return copy_; }
    CFxButton* RotateLeftButton() const { return rotateLeft_; }
    CFxButton* RotateHalfButton() const { return rotateHalf_; }
    CFxButton* RotateRightButton() const { return rotateRight_; }
    QRadioButton* CropModeButton(CropMode mode) const;
    QRadioButton* ColourModeButton(ColorMode mode) const;
    QRadioButton* NamingModeButton(NamingMode mode) const;
    QCheckBox* CollectionButton(CollectionBox box) const;
    QCheckBox* ContinuousButton() const { return continuous_; }
    QLineEdit* IndexEdit() const { return index_; }
    QLineEdit* IntervalEdit() const { return interval_; }

signals:
    void settingsRequested();
    void videoParamsRequested();
    void exitRequested();
    void exposureChanged(int value);
    void autoExposureToggled(bool on);
    void rotateRequested(int degrees); // 90 right, 180, 270 left
    void switchCameraRequested();
    void focusRequested();
    void namingModeChanged(tsl::NamingMode mode);
    void prefixChosen(const QString& prefix);
    // The prefix list was replaced through "编辑..."; the box shows the prefix still in use or
    // its first entry.
    void prefixesEdited();
    void indexEdited();
    void browseRequested();
    void cropModeChanged(tsl::CropMode mode);
    void colourModeChanged(tsl::ColorMode mode);
    void collectionToggled(tsl::CollectionBox box);
    void barcodeToggled(bool on);
    void captureRequested();
    void captureToPdfRequested();
    void copyRequested();
    void recognitionRequested();
    void recordingRequested();
    void continuousToggled(bool on);

private:
    QWidget* BuildVideoGroup();
    QWidget* BuildStorageGroup();
    QWidget* BuildRadioGroup(const char* title, const char* name, const char* const texts[3],
                             QButtonGroup*& group);

    QSlider* exposureSlider_ = nullptr;
    QLineEdit* exposureValue_ = nullptr;
    QCheckBox* autoExposure_ = nullptr;
    QLabel* exposureLabel_ = nullptr;
    CFxButton* rotateLeft_ = nullptr;
    CFxButton* rotateHalf_ = nullptr;
    CFxButton* rotateRight_ = nullptr;
    QButtonGroup* naming_ = nullptr;
    CMyComboBox* prefix_ = nullptr;
    QLineEdit* index_ = nullptr;
    QButtonGroup* crop_ = nullptr;
    QButtonGroup* colour_ = nullptr;
    QCheckBox* merge_ = nullptr;
    QCheckBox* multiPageTif_ = nullptr;
    QCheckBox* samePdf_ = nullptr;
    QCheckBox* barcode_ = nullptr;
    CFxButton* capture_ = nullptr;
    CFxButton* captureToPdf_ = nullptr;
    CFxButton* copy_ = nullptr;
    CFxButton* record_ = nullptr;
    QCheckBox* continuous_ = nullptr;
    QLineEdit* interval_ = nullptr;
};

} // namespace tsl
