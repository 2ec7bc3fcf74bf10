#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace kelvo {

class KelvoMainWindow;

// The application's main windows: each has its own application model and pages, and asks the
// group for another one. A closed window is deleted; the application ends with its last window.
class KelvoWindowGroup : public QObject {
    Q_OBJECT

public:
    using MakeWindow = std::function<std::unique_ptr<KelvoMainWindow>()>;

    // `makeWindow` none makes windows with the application's own model; `prepare` runs on each
    // window before it is first shown.
    explicit KelvoWindowGroup(MakeWindow makeWindow = nullptr, std::function<void(KelvoMainWindow&)> prepare = nullptr);
    ~KelvoWindowGroup() override;

    // Opens and shows a new window.
    KelvoMainWindow& openWindow();
    // The open windows, oldest first.
    std::vector<KelvoMainWindow*> windows() const;

private:
    MakeWindow makeWindow_;
    std::function<void(KelvoMainWindow&)> prepare_;
    std::vector<QPointer<KelvoMainWindow>> windows_;
};

} // namespace kelvo
