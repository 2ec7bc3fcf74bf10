/*
 * Lays out one centred column of mark, title, note and button, and leaves everything that varies
 * to setStatus. The constructor ends by calling it with the disconnected status, so the title has
 * text before an owner reports a state. A click only runs the callback given at construction;
 * title and button change when setStatus is next called.
 */
#include <KelvoUI/HostPage/KelvoHostConnectScreen.h>

#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvo {

namespace {

// The accent is read from KelvoTheme on each paint, whereas the button below takes its colour
// once, at construction.
class ConnectMark : public QWidget {
public:
    explicit ConnectMark(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(64, 64);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintKelvoSymbol(painter, QStringLiteral("point.3.filled.connected.trianglepath.dotted"), QRectF(rect()), 54,
            KelvoTheme::accent(), 1.6);
    }
};

} // namespace

KelvoHostConnectScreen::KelvoHostConnectScreen(std::function<void()> onConnect, QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(this))
    , button_(new QPushButton(QStringLiteral("连接"), this))
{
    setObjectName(QStringLiteral("hostConnectScreen"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(18);
    // This stretch and the one after the button share the spare height equally, which keeps the
    // column centred.
    column->addStretch(1);
    column->addWidget(new ConnectMark(this), 0, Qt::AlignHCenter);

    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);

    auto* note = new QLabel(QStringLiteral("连接一次后，多个 Shell 将共享同一个加密 UDP tunnel。"), this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setContentsMargins(24, 0, 24, 0);
    column->addWidget(note);

    button_->setObjectName(QStringLiteral("hostConnectButton"));
    button_->setIcon(kelvoSymbolIcon(QStringLiteral("bolt.horizontal.fill"), Qt::white));
    button_->setDefault(true);
    // The :disabled rule overrides the accent background while a connection is being made.
    button_->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 18px; background: %1; color: white; border-radius: 6px; }"
                                          "QPushButton:disabled { background: palette(mid); }")
                               .arg(KelvoTheme::accent().name()));
    // onConnect is called without a check, so the caller must pass a function that is not empty.
    connect(button_, &QPushButton::clicked, this, [onConnect] { onConnect(); });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setStatus(KelvoWorkspaceStatus::disconnected());
}

QString KelvoHostConnectScreen::title(const KelvoWorkspaceStatus& status)
{
    // A failed attempt gets the same title as a disconnected host.
    return status.statusCase() == KelvoWorkspaceStatus::Case::connecting ? QStringLiteral("正在建立 QUIC 连接…")
                                                                         : QStringLiteral("连接到 Host");
}

void KelvoHostConnectScreen::setStatus(const KelvoWorkspaceStatus& status)
{
    title_->setText(title(status));
    // Every state but connecting leaves the button enabled, so a failed attempt can be repeated.
    button_->setEnabled(status.statusCase() != KelvoWorkspaceStatus::Case::connecting);
}

} // namespace kelvo
