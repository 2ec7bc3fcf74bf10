#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvo {

// A window-modal alert of a page: a bold title, a message shown as plain text (it may come from
// a host), and a row of buttons. Any button closes it after its action; closing it otherwise
// runs the dismiss action only.
class KelvoPageAlert : public QDialog {
    Q_OBJECT

public:
    enum class Role { plain,
        destructive,
        cancel };
    struct Button {
        QString title;
        Role role = Role::plain;
        std::function<void()> run;
    };

    KelvoPageAlert(std::function<void()> dismissed, QWidget* parent);

    void setContent(const QString& title, const QString& message, std::vector<Button> buttons);
    // Shows it inside the parent's area, near its top, instead of as a window: it blocks nothing
    // and leaves the keys where they are.
    void showInPage();
    bool inPage() const { return inPage_; }
    // A text field under the title, made on first use.
    QLineEdit* field();
    QString title() const;
    QString message() const;
    std::vector<QPushButton*> buttons() const;
    // The button with this title, none when there is none.
    QPushButton* button(const QString& title) const;

private:
    // Wide enough for a long message to wrap into a few lines, not one line per word.
    static constexpr int preferredWidth = 420;
    void fitToContent();
    void placeInPage();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* title_;
    QLabel* message_;
    QLineEdit* field_ = nullptr;
    QHBoxLayout* row_;
    std::vector<QPushButton*> buttons_;
    std::function<void()> dismissed_;
    bool buttonChosen_ = false;
    bool inPage_ = false;
};

} // namespace kelvo
