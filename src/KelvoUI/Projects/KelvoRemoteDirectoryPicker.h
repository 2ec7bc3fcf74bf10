#pragma once

#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>

#include <QWidget>

#include <asio/cancellation_signal.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;
class QStackedLayout;

namespace kelvo {

class KelvoEmptyState;
class KelvoHostWorkspace;

// The folders of a host as a trail from its starting directory "~" down to the folder shown,
// and that folder's subfolders. Main thread only; owned through a shared pointer.
class KelvoRemoteDirectoryPickerModel : public QObject,
                                        public std::enable_shared_from_this<KelvoRemoteDirectoryPickerModel> {
    Q_OBJECT

public:
    using Location = KelvoRemoteFileBrowserModel::Location;

    const std::vector<Location>& locations() const { return locations_; }
    const Location& currentLocation() const { return locations_.back(); }
    const std::vector<KelvoRemoteFile>& directories() const { return directories_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    // Lists the current folder; never throws.
    asio::awaitable<void> load(std::shared_ptr<KelvoHostWorkspace> workspace);
    void enter(const KelvoRemoteFile& directory);
    void open(const Location& location);
    void goUp();

signals:
    void changed();

private:
    std::vector<Location> locations_{{"~", "."}};
    std::vector<KelvoRemoteFile> directories_;
    bool loading_ = false;
    std::optional<std::string> errorMessage_;
};

// The content of the sheet in which the user picks a folder of the host. "打开此文件夹" hands
// the folder shown to confirm and leaves the sheet open; "取消" closes the window it is in.
class KelvoRemoteDirectoryPicker : public QWidget {
    Q_OBJECT

public:
    using Confirm = std::function<void(const std::string& path, const std::string& title)>;

    KelvoRemoteDirectoryPicker(std::shared_ptr<KelvoHostWorkspace> workspace, Confirm confirm,
        QWidget* parent = nullptr);
    ~KelvoRemoteDirectoryPicker() override;

    const std::shared_ptr<KelvoRemoteDirectoryPickerModel>& model() const { return model_; }
    // For the tests: what is shown.
    QPushButton* goUpButton() const { return goUp_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    std::vector<QPushButton*> breadcrumbButtons() const;
    QListWidget* folderList() const { return list_; }
    // "loading", "empty" or "list".
    QString shownContent() const;
    QMessageBox* errorAlert() const { return alert_; }

signals:
    // "取消" was chosen.
    void dismissed();

protected:
    // The first showing lists the starting folder.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void startLoad();

    std::shared_ptr<KelvoHostWorkspace> workspace_;
    Confirm confirmAction_;
    std::shared_ptr<KelvoRemoteDirectoryPickerModel> model_;
    std::string loadedPath_;
    std::shared_ptr<asio::cancellation_signal> loadCancel_;

    QPushButton* goUp_;
    QHBoxLayout* crumbs_;
    QStackedLayout* content_;
    QWidget* progress_;
    KelvoEmptyState* empty_;
    QListWidget* list_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QMessageBox* alert_ = nullptr;
};

} // namespace kelvo
