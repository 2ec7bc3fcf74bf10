#pragma once

#include <KelvoApp/Projects/KelvoRemoteOpenFileState.h>
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextWorkspace.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <asio/cancellation_signal.hpp>

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace kelvo {

class KelvoCodeView;

// One remote text file of a project, read-only: what the host's text cache holds for the
// path, loaded again whenever the path's generation changes. It restores the tab's top line
// and reports every change of it.
class KelvoRemoteTextViewer : public QWidget {
    Q_OBJECT

public:
    using PositionReport = std::function<void(const KelvoUUID& projectID, const std::string& path, std::int64_t line)>;

    KelvoRemoteTextViewer(KelvoRemoteTextCache& cache, KelvoRemoteTextWorkspace& workspace, KelvoUUID projectID,
        KelvoRemoteOpenFileState fileState, std::function<void()> preview, PositionReport reportPosition,
        QWidget* parent = nullptr);
    ~KelvoRemoteTextViewer() override;

    // For the tests: what is shown.
    KelvoCodeView* codeView() const { return codeView_; }
    QString statusText() const;
    QString cornerText() const;
    bool showsCornerSpinner() const;
    // For the tests: the mark in the corner, shown or not.
    QWidget* cornerMark() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placeCornerMarks();
    void showDocument(const KelvoRemoteTextDocument& document);
    void showProgress(const QString& text);
    void showFailure(const QString& message);
    void startLoad();
    void retry();

    QPointer<KelvoRemoteTextCache> cache_;
    KelvoRemoteTextWorkspace& workspace_;
    KelvoUUID projectID_;
    KelvoRemoteOpenFileState fileState_;
    std::function<void()> preview_;
    PositionReport reportPosition_;

    QStackedLayout* pages_;
    QWidget* codePage_;
    KelvoCodeView* codeView_ = nullptr;
    QLabel* cornerLabel_;
    QProgressBar* cornerSpinner_;
    QWidget* progressPage_;
    QLabel* progressLabel_;
    QWidget* failurePage_;
    QLabel* failureMessage_;

    std::optional<std::string> shownVersion_;
    std::int64_t topLine_;
    std::optional<std::uint64_t> loadedGeneration_;
    std::shared_ptr<asio::cancellation_signal> loadCancel_;
};

} // namespace kelvo
