#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>

#include <QAbstractButton>
#include <QString>

namespace kelvo {

// One entry of the sidebar: an icon tile with a symbol or a host's initial, a title and a
// subtitle, with a rounded highlight while selected. The whole row takes clicks.
class KelvoSidebarRow : public QAbstractButton {
    Q_OBJECT

public:
    // A fixed entry with a symbol.
    KelvoSidebarRow(const QString& title, const QString& subtitle, const QString& systemImage, QWidget* parent = nullptr);
    // A saved host: its initial, its name and "user@host:port".
    explicit KelvoSidebarRow(const KelvoHostProfile& host, QWidget* parent = nullptr);

    static QString hostInitial(const QString& name);
    static QString connectionText(const KelvoHostProfile& host);

    const QString& title() const { return title_; }
    const QString& subtitle() const { return subtitle_; }
    const QString& glyphText() const { return glyphText_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString subtitle_;
    QString systemImage_;
    QString glyphText_;
    bool monospacedSubtitle_ = false;
    bool selected_ = false;
};

} // namespace kelvo
