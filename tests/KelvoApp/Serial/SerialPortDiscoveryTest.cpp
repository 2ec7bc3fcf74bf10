/*
 * Checks which entries of a device folder are offered as serial ports and in what order. Each test
 * fills a temporary folder with ordinary files named like devices, plus a second folder laid out
 * like the kernel's tty class, and passes both in place of the real ones. The results still begin
 * with /dev/, whatever folder was searched.
 */
#include <KelvoApp/Serial/KelvoSerialPortDiscovery.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class SerialPortDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kelvo-serial-XXXXXX").string();
        // Writes the real name over the X's in pattern, so root_ may be set only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(devices());
        fs::create_directories(ttyClass());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path devices() const { return root_ / "dev"; }
    fs::path ttyClass() const { return root_ / "sys-class-tty"; }

    void addDevice(const std::string& name) { std::ofstream(devices() / name).put('\0'); }
    // Writes the type file of a port. In these tests 0 means a built-in port with no UART behind
    // it and 4 one that has it.
    void setPortType(const std::string& name, const std::string& type)
    {
        fs::create_directories(ttyClass() / name);
        std::ofstream(ttyClass() / name / "type") << type << '\n';
    }

    fs::path root_;
};

TEST_F(SerialPortDiscoveryTest, KeepsSerialNamesInNaturalOrder)
{
    // TTYUSB1 is left out: names are matched with their case, although the order of the results
    // ignores it.
    for (const char* name : {"ttyUSB10", "ttyUSB9", "ttyACM0", "TTYUSB1", "tty1", "pts", "console", "ttyS1"})
        addDevice(name);
    setPortType("ttyS1", "4");

    const std::vector<std::string> expected = {"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB9", "/dev/ttyUSB10"};
    EXPECT_EQ(KelvoSerialPortDiscovery::availablePorts(devices(), ttyClass()), expected);
}

// Boards' UARTs, Bluetooth lines and udev's stable links are serial lines too; a link whose device
// is gone is not.
TEST_F(SerialPortDiscoveryTest, OffersEveryLinuxSerialNameAndTheStableLinks)
{
    // The last two begin like serial names but are none, so matching on \"tty\" or \"rf\" alone
    // would offer too much.
    for (const char* name : {"ttyAMA0", "rfcomm1", "ttyUSB0", "ttyprintk", "rfkill"})
        addDevice(name);
    fs::create_directories(devices() / "serial" / "by-id");
    // Link targets are relative to by-id, so two steps up lead to the device folder. ttyUSB7 was
    // never added, which leaves the second link dangling.
    fs::create_symlink("../../ttyUSB0", devices() / "serial" / "by-id" / "usb-FTDI_FT232R-if00-port0");
    fs::create_symlink("../../ttyUSB7", devices() / "serial" / "by-id" / "usb-gone-if00");

    const std::vector<std::string> expected
        = {"/dev/rfcomm1", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/ttyAMA0", "/dev/ttyUSB0"};
    EXPECT_EQ(KelvoSerialPortDiscovery::availablePorts(devices(), ttyClass()), expected);
}

TEST_F(SerialPortDiscoveryTest, DropsBuiltInPortsWithoutAUART)
{
    addDevice("ttyS0");
    addDevice("ttyS2");
    addDevice("ttyS3");
    setPortType("ttyS0", "0");
    setPortType("ttyS2", "4");
    // ttyS3 has no sysfs entry: nothing says it is missing, so it stays.

    const std::vector<std::string> expected = {"/dev/ttyS2", "/dev/ttyS3"};
    EXPECT_EQ(KelvoSerialPortDiscovery::availablePorts(devices(), ttyClass()), expected);
}

TEST_F(SerialPortDiscoveryTest, MissingOrEmptyFolderGivesNoPorts)
{
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(KelvoSerialPortDiscovery::availablePorts(root_ / "missing", ttyClass()).empty());
    EXPECT_TRUE(KelvoSerialPortDiscovery::availablePorts(devices(), ttyClass()).empty());
}

TEST(SerialPortOrder, IgnoresCaseAndComparesDigitRunsByValue)
{
    EXPECT_TRUE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyUSB9", "/dev/ttyUSB10"));
    EXPECT_FALSE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyUSB10", "/dev/ttyUSB9"));
    // Compared with case, \"a\" would sort after \"U\" and this would be false.
    EXPECT_TRUE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyacm0", "/dev/ttyUSB0"));
    // By value 2 comes before 10, while plain text order would put \"010\" first because of its
    // leading zero.
    EXPECT_TRUE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyS2", "/dev/ttyS010"));
    EXPECT_TRUE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyS", "/dev/ttyS0"));
    // Equal to the eye, yet ordered one way only.
    EXPECT_NE(KelvoSerialPortDiscovery::ordersBefore("/dev/ttyS01", "/dev/ttyS1"),
        KelvoSerialPortDiscovery::ordersBefore("/dev/ttyS1", "/dev/ttyS01"));
}

} // namespace
} // namespace kelvo
