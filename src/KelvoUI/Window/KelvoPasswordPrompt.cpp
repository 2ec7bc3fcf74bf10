/*
 * Answers the owner authenticator's PAM conversation with a modal Qt dialog and hands back the
 * typed text, or nothing when the user does not accept. The conversation chooses the thread: on
 * the application's own thread it opens the dialog directly, on another it posts the work there
 * and waits. The caption above the field is built from the PAM prompt by a function that other
 * code can call too.
 */
#include <KelvoUI/Window/KelvoPasswordPrompt.h>

#include <KelvoCore/Trust/KelvoPAMOwnerAuthenticator.h>
#include <KelvoUI/Style/KelvoDialogFocus.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace kelvo {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Shows any markup in the reason or the PAM prompt literally; QLabel would otherwise detect
    // rich text and render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

std::optional<std::string> askOnMainThread(const KelvoPasswordPrompt& prompt)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("passwordPrompt"));
    dialog.setWindowTitle(QString::fromUtf8(KelvoPasswordPrompt::passwordLabel));
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(plainLabel(QString::fromStdString(prompt.reason), &dialog));
    column->addWidget(plainLabel(passwordFieldLabel(prompt.message), &dialog));
    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(prompt.echo ? QLineEdit::Normal : QLineEdit::Password);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("好"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    returnFocusOnClose(dialog);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::string answer = field->text().toStdString();
    field->clear();
    return answer;
}

} // namespace

QString passwordFieldLabel(const std::string& pamPrompt)
{
    const QString label = QString::fromUtf8(KelvoPasswordPrompt::passwordLabel);
    QString asked = QString::fromStdString(pamPrompt).trimmed();
    // Drops one ASCII or full-width colon per pass and trims again, so "Password: " becomes
    // "Password" and then counts as the plain label, while "Code :" ends as "Code" in brackets.
    while (asked.endsWith(QLatin1Char(':')) || asked.endsWith(QChar(0xFF1A)))
        asked = asked.chopped(1).trimmed();
    if (asked.isEmpty() || asked.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0)
        return label;
    return label + QStringLiteral("（") + asked + QStringLiteral("）");
}

void installKelvoPasswordPrompt()
{
    KelvoPAMOwnerAuthenticator::shared()->setConversation([](const KelvoPasswordPrompt& prompt) {
        std::optional<std::string> answer;
        QObject* application = QCoreApplication::instance();
        // Without an application there is no thread to show a dialog on, so the result is empty,
        // just as after Cancel.
        if (!application)
            return answer;
        // A blocking queued call to the current thread would deadlock, so this case must come
        // first.
        if (QThread::currentThread() == application->thread())
            return askOnMainThread(prompt);
        // Capturing `answer` and `prompt` by reference relies on this call blocking until the
        // lambda has run; a plain queued call would leave them dangling.
        QMetaObject::invokeMethod(
            application, [&] { answer = askOnMainThread(prompt); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

} // namespace kelvo
