#pragma once

#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>

#include <QWidget>

namespace kelvo {

// A sample prompt in a theme's colours at a size, over a strip of the theme's 16 colours.
class KelvoThemePreview : public QWidget {
public:
    static inline const QString sampleLine = QStringLiteral("user@kelvo ~ % echo Hello");

    explicit KelvoThemePreview(QWidget* parent = nullptr);

    void showTheme(KelvoTerminalColorTheme theme, double fontSize);
    KelvoTerminalColorTheme theme() const { return theme_; }
    // The system's monospaced font at the size; the chosen family does not apply here.
    QFont sampleFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KelvoTerminalColorTheme theme_ = KelvoTerminalColorTheme::kelvo;
    double fontSize_ = 13;
};

} // namespace kelvo
