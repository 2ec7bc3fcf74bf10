/*
 * Shows progress reports on the view's progress bar and takes the bar down on a remove report or
 * when no new report comes in time. Reports from another thread are queued to the view's own
 * thread, so the timer and last value are touched there alone.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/TerminalProgressBarView.h>

#include <QPointer>
#include <QThread>
#include <QTimer>

namespace tervex {

void TerminalView::progressReport(Terminal&, const ProgressReport& report)
{
    if (QThread::currentThread() == thread()) {
        handleProgressReport(report);
        return;
    }
    // The report is captured by value because the call runs after this function has returned.
    QMetaObject::invokeMethod(
        this, [self = QPointer<TerminalView>(this), report] {
            if (self)
                self->handleProgressReport(report);
        },
        Qt::QueuedConnection);
}

void TerminalView::handleProgressReport(const ProgressReport& report)
{
    if (report.state == ProgressReportState::remove) {
        clearProgressReport();
        return;
    }
    const auto value = resolveProgress(report);
    // An indeterminate report has no value and leaves the last one in place for a later error or
    // pause.
    if (value)
        lastProgressValue_ = value;
    progressBarView_->apply(report.state, value);
    if (!progressReportTimer_) {
        progressReportTimer_ = new QTimer(this);
        progressReportTimer_->setSingleShot(true);
        connect(progressReportTimer_, &QTimer::timeout, this, &TerminalView::clearProgressReport);
    }
    // Starting a running timer begins its interval again, so each report postpones the clearing.
    progressReportTimer_->start(progressReportTimeoutMs);
}

std::optional<std::uint8_t> TerminalView::resolveProgress(const ProgressReport& report) const
{
    switch (report.state) {
    case ProgressReportState::set:
        return report.progress.value_or(0);
    case ProgressReportState::error:
        return report.progress ? report.progress : lastProgressValue_;
    case ProgressReportState::pause:
        // After a set of 40, a pause without a value shows 40; with no earlier value it shows 100.
        return report.progress ? report.progress : lastProgressValue_ ? lastProgressValue_
                                                                      : std::optional<std::uint8_t>(100);
    case ProgressReportState::indeterminate:
    case ProgressReportState::remove:
        return std::nullopt;
    }
    return std::nullopt;
}

void TerminalView::clearProgressReport()
{
    if (progressReportTimer_)
        progressReportTimer_->stop();
    // Forgotten here so that a later error without a value does not bring back the old figure.
    lastProgressValue_.reset();
    progressBarView_->apply(ProgressReportState::remove, std::nullopt);
}

} // namespace tervex
