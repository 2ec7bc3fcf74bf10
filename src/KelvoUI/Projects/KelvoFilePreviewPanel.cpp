/*
 * Previews one downloaded file in a dialog. The file is sorted into a kind once, at construction,
 * and that kind decides both the content widget and the buttons. Images and text are shown inside
 * the dialog, while the other kinds show only a message with the file's location. Just one kind,
 * external, offers the default application; the containing folder can be opened for every kind.
 */
#include <KelvoUI/Projects/KelvoFilePreviewPanel.h>

#include <Tervex/Qt/Support/DocumentFile.h>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvo {
namespace {

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

KelvoFilePreviewPanel::Kind KelvoFilePreviewPanel::kindOf(const std::filesystem::path& file)
{
    const QString path = text(file);
    // Asked before the type, so a file that fails this test is withheld even if it looks like an
    // image or text.
    if (!tervex::isOpenableDocument(path))
        return Kind::withheld;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // Images come before text because a type can be both: SVG descends from XML, which descends
    // from plain text.
    if (QImageReader::supportedMimeTypes().contains(type.name().toLatin1()))
        return Kind::image;
    // inherits() also accepts types derived from plain text, such as C source.
    if (type.inherits(QStringLiteral("text/plain")))
        return Kind::text;
    return Kind::external;
}

KelvoFilePreviewPanel::KelvoFilePreviewPanel(std::filesystem::path file, QWidget* parent)
    : QDialog(parent)
    , file_(std::move(file))
    , kind_(kindOf(file_))
{
    setObjectName(QStringLiteral("filePreviewPanel"));
    // The file's name is the server's.
    setWindowTitle(QString::fromStdString(file_.filename().string()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeContent(), 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* folder = buttons->addButton(QStringLiteral("打开所在文件夹"), QDialogButtonBox::ActionRole);
    connect(folder, &QPushButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(text(file_.parent_path()))); });
    // A withheld file gets no such button, which matches the message that makeContent() shows for
    // it.
    if (kind_ == Kind::external) {
        open_ = buttons->addButton(QStringLiteral("用默认应用打开"), QDialogButtonBox::ActionRole);
        connect(open_, &QPushButton::clicked, this, [this] {
            QDesktopServices::openUrl(QUrl::fromLocalFile(text(file_)));
            accept();
        });
    }
    connect(buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
        &QDialog::accept);
    layout->addWidget(buttons);
}

QWidget* KelvoFilePreviewPanel::makeContent()
{
    if (kind_ == Kind::image) {
        QImageReader reader(text(file_));
        // Applies the orientation stored in the image, so the width and height used below are
        // those of the upright picture.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        auto* scroll = new QScrollArea(this);
        auto* label = new QLabel(scroll);
        label->setObjectName(QStringLiteral("previewImage"));
        label->setAlignment(Qt::AlignCenter);
        if (image.isNull())
            label->setText(QStringLiteral("无法读取图片"));
        else
            label->setPixmap(QPixmap::fromImage(image.width() > 1600 || image.height() > 1200
                    ? image.scaled(1600, 1200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    : image));
        scroll->setWidget(label);
        // Lets the label fill a viewport larger than the picture, which keeps the picture centred.
        scroll->setWidgetResizable(true);
        // Follows the unscaled size up to a limit: 300 by 200 opens at 360 by 300, and 4000 by
        // 2000 at 1000 by 760.
        resize(std::min(image.width() + 60, 1000), std::min(image.height() + 100, 760));
        return scroll;
    }
    if (kind_ == Kind::text) {
        QFile input(text(file_));
        QByteArray bytes;
        // The limit bounds the memory a huge file can take; only its beginning is shown.
        if (input.open(QIODevice::ReadOnly))
            bytes = input.read(textLimit);
        auto* view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("previewText"));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view->setPlainText(QString::fromUtf8(bytes));
        resize(760, 560);
        return view;
    }
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("previewLocation"));
    label->setWordWrap(true);
    // The path ends in a name chosen by the server, so any markup in it must appear as plain
    // characters.
    label->setTextFormat(Qt::PlainText);
    const QString location = text(file_);
    label->setText(kind_ == Kind::withheld ? QStringLiteral("这个文件不是文档，可能会作为程序运行，因此不会用默认应用打开。\n") + location
                                           : QStringLiteral("预览文件已下载：\n") + location);
    resize(520, 200);
    return label;
}

} // namespace kelvo
