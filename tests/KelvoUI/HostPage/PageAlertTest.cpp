#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/HostPage/KelvoPageAlert.h>

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// A label shows all of its text when it is as tall as its text needs at its width, and lies
// inside the alert.
bool showsAllOf(const QLabel& label, const QWidget& alert)
{
    return label.height() >= label.heightForWidth(label.width())
        && alert.rect().contains(QRect(label.mapTo(&alert, QPoint(0, 0)), label.size()));
}

// The page opens its alerts first and fills them after, so each grows to its text.
TEST(PageAlertTest, GrowsToTheTextItIsGiven)
{
    const QString pamHint = QString::fromUtf8("设备无法进行本地身份验证：缺少登录密码验证所需的 PAM 服务文件 "
                                              "/etc/pam.d/kelvo-shell。请在 Kelvo Shell 的源码目录中运行 "
                                              "scripts/install-pam.sh（需要 root 权限或 sudo）安装它，然后重试");
    const QString readOnly = QString::fromUtf8("“zsh”当前为只读模式。点击标签上的眼睛图标接管编辑权后即可输入。");
    QWidget page;
    page.resize(900, 600);
    page.show();
    for (const auto& [title, message] : std::vector<std::pair<QString, QString>>{
             {"连接错误", pamHint}, {"只读 Shell", readOnly}, {"连接错误", pamHint + "\n" + pamHint}}) {
        KelvoPageAlert alert({}, &page);
        alert.setContent({}, {}, {{"知道了", KelvoPageAlert::Role::plain, {}}});
        alert.open();
        ASSERT_TRUE(processEventsUntil([&] { return alert.isVisible(); }));
        alert.setContent(title, message, {{"知道了", KelvoPageAlert::Role::plain, {}}});
        processEventsUntil([] { return false; }, 50);
        const auto labels = alert.findChildren<QLabel*>();
        for (const QLabel* label : labels) {
            if (!label->text().isEmpty()) {
                EXPECT_TRUE(showsAllOf(*label, alert)) << label->text().toStdString() << " is cut at " << label->height() << " of "
                                                       << label->heightForWidth(label->width()) << " pixels";
            }
        }
        alert.done(0);
    }
}

} // namespace
} // namespace kelvo::test
