/*
 * Checks the serial line settings from three sides: the summary text shown for them, the raw
 * values they convert to and from, and the termios flags they turn into. The termios tests work on
 * plain records in memory, so no device is needed. Expected flags are written out by hand in
 * tables, which means a new setting is covered there only once a row is added.
 */
#include <KelvoApp/Serial/KelvoSerialConfiguration.h>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(SerialConfiguration, SummaryJoinsTheLineParameters)
{
    // The middle part is data bits, parity letter and stop bits, so the defaults of eight, none
    // and one give 8N1.
    EXPECT_EQ(KelvoSerialConfiguration{}.summary(), "115200 · 8N1 · 无");

    const KelvoSerialConfiguration slow{.baudRate = KelvoSerialBaudRate::b9600,
        .dataBits = KelvoSerialDataBits::seven,
        .parity = KelvoSerialParity::even,
        .stopBits = KelvoSerialStopBits::two,
        .flowControl = KelvoSerialFlowControl::hardware};
    EXPECT_EQ(slow.summary(), "9600 · 7E2 · RTS/CTS");

    // No stop bits are named, so the default of one shows up as the last digit of 5O1. The device
    // path is set but does not appear in the summary.
    const KelvoSerialConfiguration fast{.devicePath = "/dev/ttyUSB0",
        .baudRate = KelvoSerialBaudRate::b230400,
        .dataBits = KelvoSerialDataBits::five,
        .parity = KelvoSerialParity::odd,
        .flowControl = KelvoSerialFlowControl::software};
    EXPECT_EQ(fast.summary(), "230400 · 5O1 · XON/XOFF");
}

TEST(SerialConfiguration, DefaultsAndEquality)
{
    const KelvoSerialConfiguration defaults;
    EXPECT_EQ(defaults.devicePath, "");
    EXPECT_EQ(defaults, KelvoSerialConfiguration{});

    KelvoSerialConfiguration twoStopBits;
    twoStopBits.stopBits = KelvoSerialStopBits::two;
    EXPECT_NE(defaults, twoStopBits);

    KelvoSerialConfiguration otherDevice;
    otherDevice.devicePath = "/dev/ttyACM0";
    EXPECT_NE(defaults, otherDevice);
}

TEST(SerialConfiguration, RawValuesConstructOnlyTheirOwnCases)
{
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialBaudRate>::fromRawValue(115200), KelvoSerialBaudRate::b115200);
    // 110 and 460800 lie on either side of the offered range of 1200 to 230400, and a rate outside
    // it gives nullopt instead of the nearest one.
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialBaudRate>::fromRawValue(110), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialBaudRate>::fromRawValue(460800), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialDataBits>::fromRawValue(0), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialStopBits>::fromRawValue(0), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialStopBits>::fromRawValue(3), std::nullopt);
    // The raw value of a parity is its Chinese label, so the English names are refused. Matching
    // is exact, as the lower-case flow control below shows too.
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialParity>::fromRawValue("偶校验"), KelvoSerialParity::even);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialParity>::fromRawValue("even"), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialParity>::fromRawValue("Even"), std::nullopt);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialFlowControl>::fromRawValue("RTS/CTS"), KelvoSerialFlowControl::hardware);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialFlowControl>::fromRawValue("rts/cts"), std::nullopt);
}

// Shows for one setting type that fromRawValue undoes rawValue and that the id is the raw value
// itself. An empty allCases() would pass without a single check, so the caller tests the sizes
// first.
template <typename Setting>
void expectRoundTrips()
{
    for (Setting setting : KelvoSerialSetting<Setting>::allCases()) {
        EXPECT_EQ(KelvoSerialSetting<Setting>::fromRawValue(rawValue(setting)), setting);
        EXPECT_EQ(KelvoSerialSetting<Setting>::id(setting), rawValue(setting));
    }
}

TEST(SerialConfiguration, AllCasesInOfferOrder)
{
    const auto rates = KelvoSerialSetting<KelvoSerialBaudRate>::allCases();
    // Asserted rather than expected, because front() and back() on an empty list are undefined.
    ASSERT_EQ(rates.size(), 9u);
    EXPECT_EQ(rates.front(), KelvoSerialBaudRate::b1200);
    EXPECT_EQ(rates.back(), KelvoSerialBaudRate::b230400);

    const auto bits = KelvoSerialSetting<KelvoSerialDataBits>::allCases();
    ASSERT_EQ(bits.size(), 4u);
    EXPECT_EQ(bits.front(), KelvoSerialDataBits::five);
    EXPECT_EQ(bits.back(), KelvoSerialDataBits::eight);

    EXPECT_EQ(KelvoSerialSetting<KelvoSerialParity>::allCases().size(), 3u);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialParity>::allCases().front(), KelvoSerialParity::none);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialFlowControl>::allCases().size(), 3u);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialFlowControl>::allCases().front(), KelvoSerialFlowControl::none);
    EXPECT_EQ(KelvoSerialSetting<KelvoSerialStopBits>::allCases().size(), 2u);

    expectRoundTrips<KelvoSerialBaudRate>();
    expectRoundTrips<KelvoSerialDataBits>();
    expectRoundTrips<KelvoSerialParity>();
    expectRoundTrips<KelvoSerialStopBits>();
    expectRoundTrips<KelvoSerialFlowControl>();
}

TEST(SerialConfiguration, BaudRatesMapToThePlatformSpeedConstants)
{
    // The B constants are codes on Linux and not the rates themselves, so each pair is spelled out
    // instead of being computed from the raw value.
    const std::pair<KelvoSerialBaudRate, speed_t> table[] = {
        {KelvoSerialBaudRate::b1200, B1200},
        {KelvoSerialBaudRate::b2400, B2400},
        {KelvoSerialBaudRate::b4800, B4800},
        {KelvoSerialBaudRate::b9600, B9600},
        {KelvoSerialBaudRate::b19200, B19200},
        {KelvoSerialBaudRate::b38400, B38400},
        {KelvoSerialBaudRate::b57600, B57600},
        {KelvoSerialBaudRate::b115200, B115200},
        {KelvoSerialBaudRate::b230400, B230400},
    };
    for (const auto& [rate, speed] : table) {
        EXPECT_EQ(termiosValue(rate), speed) << rawValue(rate);
        // Starts from zero so that both speeds read back can only come from applyLineSettings.
        // Input and output are checked apart because termios keeps a speed for each.
        termios record{};
        ASSERT_TRUE(applyLineSettings(record, {.baudRate = rate}));
        EXPECT_EQ(cfgetispeed(&record), speed);
        EXPECT_EQ(cfgetospeed(&record), speed);
    }
}

// A record with every flag the settings touch already set, so that clearing shows too.
termios dirtyRecord()
{
    termios record{};
    // CSIZE is a mask of several bits, and with all of them set Linux reads it as CS8. The rows
    // for five, six and seven bits are therefore the ones that fail if the old size is not cleared
    // before the new one is set.
    record.c_cflag = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    record.c_iflag = IXON | IXOFF | IXANY | ICRNL | ISTRIP;
    record.c_oflag = OPOST;
    record.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    return record;
}

TEST(SerialConfiguration, LineSettingsClearThenSetTheirFlags)
{
    // What one configuration must leave in the record. The bits in controlSet must all be on and
    // those in controlClear all off, while characterSize and inputSet are compared exactly within
    // their masks.
    struct Row {
        KelvoSerialConfiguration configuration;
        tcflag_t characterSize;
        tcflag_t controlSet;
        tcflag_t controlClear;
        tcflag_t inputSet;
    };
    const Row rows[] = {
        {{}, CS8, 0, PARENB | PARODD | CSTOPB | CRTSCTS, 0},
        {{.dataBits = KelvoSerialDataBits::five}, CS5, 0, PARENB | CSTOPB, 0},
        {{.dataBits = KelvoSerialDataBits::six}, CS6, 0, PARENB, 0},
        {{.dataBits = KelvoSerialDataBits::seven, .parity = KelvoSerialParity::even}, CS7, PARENB, PARODD, 0},
        {{.parity = KelvoSerialParity::odd}, CS8, PARENB | PARODD, 0, 0},
        {{.stopBits = KelvoSerialStopBits::two}, CS8, CSTOPB, 0, 0},
        {{.flowControl = KelvoSerialFlowControl::hardware}, CS8, CRTSCTS, 0, 0},
        {{.flowControl = KelvoSerialFlowControl::software}, CS8, 0, CRTSCTS, IXON | IXOFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configuration.summary());
        termios record = dirtyRecord();
        ASSERT_TRUE(applyLineSettings(record, row.configuration));
        EXPECT_EQ(record.c_cflag & CSIZE, row.characterSize);
        EXPECT_EQ(record.c_cflag & row.controlSet, row.controlSet);
        EXPECT_EQ(record.c_cflag & row.controlClear, 0u);
        // Expected for every configuration: CLOCAL ignores the modem status lines and CREAD
        // enables receiving. The starting record has neither, so they must have been added.
        EXPECT_EQ(record.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(record.c_iflag & (IXON | IXOFF | IXANY), row.inputSet);
        // Raw mode: no line editing, echo, signals, translation or output processing.
        EXPECT_EQ(record.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(record.c_iflag & (ICRNL | ISTRIP), 0u);
        EXPECT_EQ(record.c_oflag & OPOST, 0u);
        // A read returns as soon as one byte is there, with no timer running.
        EXPECT_EQ(record.c_cc[VMIN], 1);
        EXPECT_EQ(record.c_cc[VTIME], 0);
    }
}

} // namespace
} // namespace kelvo
