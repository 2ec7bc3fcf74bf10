/*
 * Checks what the transfer bar shows for a given transfer and that its button reports a wish to
 * cancel. One bar is reused for a table of cases, so each show must replace the texts and progress
 * of the one before. Progress runs from 0 to 1000.
 */
#include <KelvoUI/Projects/KelvoTransferBar.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace kelvo {
namespace {

TEST(TransferBarTest, ShowsTitleBytesAndFraction)
{
    struct Case {
        KelvoTransfer transfer;
        std::string bytes;
        int progress;
    };
    // Half of 3000000 bytes gives 500 of 1000. A total of 0 shows the preparing text and no
    // progress even with 500 bytes counted, and 4000000 of 3000000 stays at 1000.
    const std::vector<Case> cases{
        {{"正在上传 a.bin", 500, 0}, "准备中", 0},
        {{"正在准备 b.pdf", 0, 3000000}, "0 字节 / 3 MB", 0},
        {{"正在上传 c", 1500000, 3000000}, "1.5 MB / 3 MB", 500},
        {{"正在上传 d", 3000000, 3000000}, "3 MB / 3 MB", 1000},
        {{"正在上传 e", 4000000, 3000000}, "4 MB / 3 MB", 1000},
        {{"正在上传 <b>f</b>.txt", 0, 10}, "0 字节 / 10 字节", 0},
    };
    KelvoTransferBar bar;
    for (const auto& c : cases) {
        bar.show(c.transfer);
        EXPECT_EQ(bar.titleText().toStdString(), c.transfer.title);
        EXPECT_EQ(bar.bytesText().toStdString(), c.bytes) << c.transfer.title;
        EXPECT_EQ(bar.progressValue(), c.progress) << c.transfer.title;
    }
    // The last case is still shown here; its title holds markup, which a label with automatic text
    // format would render instead of showing literally.
    const auto labels = bar.findChildren<QLabel*>();
    const auto shownLabel = std::find_if(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == "正在上传 <b>f</b>.txt"; });
    ASSERT_NE(shownLabel, labels.end());
    EXPECT_EQ((*shownLabel)->textFormat(), Qt::PlainText);
}

TEST(TransferBarTest, ItsButtonAsksToCancel)
{
    KelvoTransferBar bar;
    bar.show({"正在准备 slow.pdf", 1, 1000});
    QSignalSpy asked(&bar, &KelvoTransferBar::cancelRequested);
    ASSERT_TRUE(bar.cancelButton());
    EXPECT_EQ(bar.cancelButton()->text(), "取消");
    bar.cancelButton()->click();
    EXPECT_EQ(asked.count(), 1);
}

} // namespace
} // namespace kelvo
