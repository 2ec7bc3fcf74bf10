/*
 * Checks the dialog that adds or edits a host: reading the port, the defaults of a new host, the
 * protocol switch, when saving is allowed, and the box for the host's kept identity. The editor
 * gets its keys, an optional profile and a save callback when it is built; without a profile it
 * adds a host, with one it edits that host. What was saved is read from the callback's argument.
 * The identity box also needs the trust stores, which are handed over by setTrust before the box
 * is asked for.
 */
#include <KelvoCore/SSH/KelvoSSHHostKeys.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>
#include <KelvoUI/Hosts/KelvoHostEditor.h>
#include <KelvoUI/Hosts/KelvoHostIdentityBox.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kelvo {

namespace {

// Each record gets a fresh random id, so keys are told apart by id even if their names are the
// same.
KelvoKeyRecord key(const std::string& name)
{
    KelvoKeyRecord record;
    record.id = KelvoUUID::random();
    record.name = name;
    return record;
}

} // namespace

// Leading zeros and a sign are taken as long as the value fits 16 bits, so "-0" is 0 but "-1" is
// refused. Spaces, trailing letters and a lone sign are refused too. Since 0 is a valid result, a
// refusal shows only as an empty optional.
TEST(HostEditor, PortTextIsStrictDecimal)
{
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    for (const auto& c : {Case{"0", 0}, Case{"65535", 65535}, Case{"0022", 22}, Case{"+22", 22}, Case{"-0", 0},
             Case{"65536", std::nullopt}, Case{"22a", std::nullopt}, Case{"", std::nullopt}, Case{" 22", std::nullopt},
             Case{"-1", std::nullopt}, Case{"+", std::nullopt}})
        EXPECT_EQ(KelvoHostEditor::parsePort(c.text), c.port) << c.text;
}

TEST(HostEditor, NewHostStartsOnKelvoWithTheFirstKeyAndSavesTheHostAsName)
{
    const auto first = key("one");
    std::optional<KelvoHostProfile> saved;
    KelvoHostEditor editor({first, key("two")}, std::nullopt, [&](const KelvoHostProfile& p) { saved = p; });
    EXPECT_EQ(editor.windowTitle(), "添加 Host");
    EXPECT_EQ(editor.portField()->text(), "4433");
    EXPECT_FALSE(editor.usernameField()->text().isEmpty());
    EXPECT_EQ(editor.keyID(), first.id);
    EXPECT_EQ(editor.keyPicker()->currentText(), "one");
    // The host is still empty, and that alone keeps the button off: filling it in below is enough
    // to enable it.
    EXPECT_FALSE(editor.saveButton()->isEnabled());

    // Switching the protocol swaps one default port for the other, 4433 for 22 and back. A port
    // the user typed, such as 2222, stays.
    editor.setConnectionProtocol(KelvoHostProtocol::ssh);
    EXPECT_EQ(editor.portField()->text(), "22");
    editor.setConnectionProtocol(KelvoHostProtocol::kelvo);
    EXPECT_EQ(editor.portField()->text(), "4433");
    editor.portField()->setText("2222");
    editor.setConnectionProtocol(KelvoHostProtocol::ssh);
    EXPECT_EQ(editor.portField()->text(), "2222");

    // Spaces count as a host and are saved untrimmed. The name field is left alone, so the name
    // saved is the host's text.
    editor.hostField()->setText("   ");
    ASSERT_TRUE(editor.saveButton()->isEnabled());
    editor.saveButton()->click();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "   ");
    EXPECT_EQ(saved->host, "   ");
    EXPECT_EQ(saved->port, 2222);
    EXPECT_EQ(saved->connectionProtocol, KelvoHostProtocol::ssh);
}

// The chosen protocol's segment stands out from the other one.
TEST(HostEditor, TheChosenProtocolSegmentIsDrawnApart)
{
    KelvoHostEditor editor({key("one")}, std::nullopt, [](const KelvoHostProfile&) {});
    editor.resize(520, 420);
    editor.show();
    QPushButton* kelvo = nullptr;
    QPushButton* ssh = nullptr;
    for (auto* button : editor.findChildren<QPushButton*>()) {
        if (button->text() == "Kelvo")
            kelvo = button;
        else if (button->text() == "SSH")
            ssh = button;
    }
    ASSERT_TRUE(kelvo && ssh);
    const auto face = [](QPushButton* segment) {
        // A sixth of the way in, at half the height, lies between the border and the centred
        // caption, so the pixel is the segment's fill and not its text.
        return segment->grab().toImage().pixelColor(segment->width() / 6, segment->height() / 2);
    };
    const auto apart = [](const QColor& a, const QColor& b) {
        // The sum of the three channel differences, from 0 to 765; two greys 60 apart give 180 and
        // pass the limit of 150.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Kept from before the click, so that SSH must take on exactly the colour Kelvo had while it
    // was chosen.
    const QColor chosen = face(kelvo);
    EXPECT_GT(apart(chosen, face(ssh)), 150);
    ssh->click();
    EXPECT_EQ(editor.connectionProtocol(), KelvoHostProtocol::ssh);
    EXPECT_EQ(face(ssh), chosen);
    EXPECT_GT(apart(face(kelvo), chosen), 150);
}

TEST(HostEditor, WithoutKeysShowsTheHintAndCannotSave)
{
    bool saved = false;
    KelvoHostEditor editor({}, std::nullopt, [&](const KelvoHostProfile&) { saved = true; });
    ASSERT_NE(editor.noKeysHint(), nullptr);
    EXPECT_EQ(editor.keyPicker(), nullptr);
    // With the host filled in, the lack of a key is what still keeps the button off.
    editor.hostField()->setText("example.org");
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    editor.cancelButton()->click();
    EXPECT_FALSE(saved);
}

TEST(HostEditor, EditingKeepsTheIdAndADeletedKey)
{
    KelvoHostProfile profile;
    profile.name = "Lab";
    profile.host = "lab";
    profile.port = 22;
    profile.username = "me";
    profile.connectionProtocol = KelvoHostProtocol::ssh;
    std::optional<KelvoHostProfile> saved;
    // The only key on offer is not the profile's own, as when that key was deleted. Saving must
    // keep the profile's key id and not slip in the first key, as a new host would.
    KelvoHostEditor editor({key("other")}, profile, [&](const KelvoHostProfile& p) { saved = p; });
    EXPECT_EQ(editor.windowTitle(), "编辑 Host");
    EXPECT_EQ(editor.portField()->text(), "22");
    // The editor is never shown, so isVisible() would be false here; isVisibleTo() asks whether
    // the note would show along with the editor.
    EXPECT_TRUE(editor.sshNote()->isVisibleTo(&editor));
    ASSERT_TRUE(editor.saveButton()->isEnabled());
    editor.saveButton()->click();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, profile.id);
    EXPECT_EQ(saved->keyID, profile.keyID);
}

} // namespace kelvo

namespace kelvo {

// An edited host shows what this machine keeps of its identity; forgetting it takes a confirmed
// step, and a cancelled confirmation keeps it.
TEST(HostEditor, ShowsTheKeptHostIdentityAndForgetsItOnlyAfterConfirming)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const std::filesystem::path knownHosts = directory.filePath("known_hosts").toStdString();
    auto sshKeys = std::make_shared<KelvoInMemoryUserDefaults>();
    // A host key line as the SSH client keeps it (its blob is the base64 of "key-blob").
    sshKeys->setString(sshhostkeys::storageKey("ssh.test:22"), "ssh-ed25519 a2V5LWJsb2I=");
    const std::uint8_t blob[] = {'k', 'e', 'y', '-', 'b', 'l', 'o', 'b'};
    // Taken over the decoded bytes of the blob, not over its base64 text.
    const std::string sshFingerprint = KelvoKnownHosts::fingerprint(blob);
    const std::uint8_t certificate[] = {0x30, 0x82, 0x01, 0x0A, 'k'};
    const std::string pin = KelvoKnownHosts::fingerprint(certificate);
    // The temporary stream closes at the end of this statement, so the line is on disk before an
    // editor reads the file.
    std::ofstream(knownHosts) << "[kelvo.test]:4433 x509-cert-sha256 " << pin << "\n";

    KelvoHostProfile ssh;
    // The tags check that the name reaches the confirmation as plain text.
    ssh.name = "<b>SSH</b>";
    ssh.host = "ssh.test";
    ssh.port = 22;
    ssh.connectionProtocol = KelvoHostProtocol::ssh;
    KelvoHostProfile kelvo;
    kelvo.name = "Kelvo";
    kelvo.host = "kelvo.test";
    kelvo.port = 4433;

    // The first round cancels and then forgets. The second opens a new editor on the same stores,
    // which shows that the key left the store and not just the box.
    for (int round = 0; round < 2; ++round) {
        KelvoHostEditor editor({key("one")}, ssh, [](const KelvoHostProfile&) {});
        editor.setTrust(KelvoHostTrust(sshKeys, knownHosts));
        auto* box = editor.identityBox();
        ASSERT_TRUE(box);
        if (round == 0) {
            EXPECT_EQ(box->keptIdentity()->text(), QString::fromStdString("已保存的 SSH 主机密钥：\n" + sshFingerprint));
            EXPECT_EQ(box->keptIdentity()->textFormat(), Qt::PlainText);
            box->forgetButton()->click();
            ASSERT_TRUE(box->dialog());
            EXPECT_EQ(box->dialog()->text(), "忘记 <b>SSH</b> 的已保存身份？");
            EXPECT_EQ(box->dialog()->textFormat(), Qt::PlainText);
            // Cancel is the default button, so pressing Return by habit keeps the identity.
            ASSERT_EQ(box->dialog()->defaultButton()->text(), "取消");
            box->dialog()->defaultButton()->click();
            EXPECT_TRUE(sshKeys->string(sshhostkeys::storageKey("ssh.test:22"))) << "cancelled";
            box->forgetButton()->click();
            for (auto* button : box->dialog()->buttons()) {
                if (button->text() == "忘记")
                    button->click();
            }
        }
        EXPECT_FALSE(sshKeys->string(sshhostkeys::storageKey("ssh.test:22")));
        EXPECT_EQ(box->keptIdentity()->text(), "尚未保存此 Host 的身份；首次连接时会记住服务端提供的身份。");
        EXPECT_FALSE(box->forgetButton()->isEnabled());
    }

    // The same box works for a pinned certificate, which is kept in the known hosts file instead
    // of the settings.
    KelvoHostEditor editor({key("one")}, kelvo, [](const KelvoHostProfile&) {});
    editor.setTrust(KelvoHostTrust(sshKeys, knownHosts));
    auto* box = editor.identityBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->keptIdentity()->text(), QString::fromStdString("已固定的 Kelvo Host 证书：\n" + pin));
    box->forgetButton()->click();
    for (auto* button : box->dialog()->buttons()) {
        if (button->text() == "忘记")
            button->click();
    }
    // Reads the file anew, so the pin must be gone from disk and not only from what the box shows.
    EXPECT_TRUE(KelvoKnownHosts(knownHosts).pins("kelvo.test", 4433).empty());
    EXPECT_FALSE(box->forgetButton()->isEnabled());

    KelvoHostEditor added({key("one")}, std::nullopt, [](const KelvoHostProfile&) {});
    added.setTrust(KelvoHostTrust(sshKeys, knownHosts));
    EXPECT_EQ(added.identityBox(), nullptr) << "a new host has no kept identity";
}

} // namespace kelvo
