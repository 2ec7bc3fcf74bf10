#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QDialog>

#include <KelvoApp/Sync/KelvoHostSyncStatus.h>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace kelvo {

class KelvoTerminalPreferences;
class KelvoThemePreview;

// The settings sheet: the host sync state and the terminal appearance. Every control writes
// the preferences at once; there is no apply or cancel step.
class KelvoSettingsView : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 520;
    static constexpr int minimumHeight = 390;
    static constexpr int smallestFontSize = 9;
    static constexpr int largestFontSize = 32;

    explicit KelvoSettingsView(KelvoHostSyncStatus hostSyncStatus, KelvoTerminalPreferences& preferences,
        QWidget* parent = nullptr);

    // Shows a later state of host sync while the sheet is open.
    void setHostSyncStatus(const KelvoHostSyncStatus& status);
    // The dot colour of a sync state.
    static QColor hostSyncStatusColor(const KelvoHostSyncStatus& status, const QPalette& palette);
    // The size as a whole number, the fraction dropped.
    static QString sizeLabelText(double fontSize);

    // A section of its own above the reset button, for settings that belong to other parts of
    // the application (the GPU drawing switch, for one).
    void addSection(const QString& title, QWidget* content);

    QComboBox* fontPicker() const { return fontPicker_; }
    QSlider* sizeSlider() const { return sizeSlider_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QComboBox* themePicker() const { return themePicker_; }
    KelvoThemePreview* preview() const { return preview_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* doneButton() const { return done_; }
    QLabel* statusTitle() const { return statusTitle_; }
    // None while the state has no detail.
    QLabel* statusDetail() const;
    QWidget* statusDot() const { return statusDot_; }

private:
    void showPreferences();
    void fillFontPicker();

    KelvoTerminalPreferences& preferences_;
    QVBoxLayout* sections_;
    QWidget* statusDot_;
    QLabel* statusTitle_;
    QLabel* statusDetail_;
    QComboBox* fontPicker_;
    QSlider* sizeSlider_;
    QLabel* sizeLabel_;
    QComboBox* themePicker_;
    KelvoThemePreview* preview_;
    QWidget* resetSection_;
    QPushButton* reset_;
    QPushButton* done_;
};

} // namespace kelvo
