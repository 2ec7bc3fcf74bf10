#pragma once

#include <QDialog>

#include <filesystem>

class QPushButton;

namespace kelvo {

// The preview of a downloaded remote file: an image or a text is shown here; another document
// is handed to the desktop's default application when the user asks; anything that is not a
// document (tervex::isOpenableDocument) is only shown by its location, with the reason.
class KelvoFilePreviewPanel : public QDialog {
    Q_OBJECT

public:
    enum class Kind { image,
        text,
        external,
        withheld };
    // The most of a text file the panel shows.
    static constexpr qint64 textLimit = 1024 * 1024;

    explicit KelvoFilePreviewPanel(std::filesystem::path file, QWidget* parent = nullptr);

    static Kind kindOf(const std::filesystem::path& file);
    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }
    // The button that hands the file to the default application; none for shown kinds.
    QPushButton* openButton() const { return open_; }

private:
    QWidget* makeContent();

    std::filesystem::path file_;
    Kind kind_;
    QPushButton* open_ = nullptr;
};

} // namespace kelvo
