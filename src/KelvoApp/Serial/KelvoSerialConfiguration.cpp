/*
 * Turns a serial configuration into a short text for display and into termios settings.
 * applyLineSettings edits a record that the caller has read from the device and must write back
 * itself.
 */
#include <KelvoApp/Serial/KelvoSerialConfiguration.h>

namespace kelvo {

// The value after the switch is reached only by a number outside the enumerators.
speed_t termiosValue(KelvoSerialBaudRate rate)
{
    switch (rate) {
    case KelvoSerialBaudRate::b1200: return B1200;
    case KelvoSerialBaudRate::b2400: return B2400;
    case KelvoSerialBaudRate::b4800: return B4800;
    case KelvoSerialBaudRate::b9600: return B9600;
    case KelvoSerialBaudRate::b19200: return B19200;
    case KelvoSerialBaudRate::b38400: return B38400;
    case KelvoSerialBaudRate::b57600: return B57600;
    case KelvoSerialBaudRate::b115200: return B115200;
    case KelvoSerialBaudRate::b230400: return B230400;
    }
    return B115200;
}

std::string_view KelvoSerialConfiguration::parityLetter() const
{
    switch (parity) {
    case KelvoSerialParity::none: return "N";
    case KelvoSerialParity::even: return "E";
    case KelvoSerialParity::odd: return "O";
    }
    return "N";
}

// 9600 baud, seven data bits, even parity, two stop bits and hardware flow control give "9600 ·
// 7E2 · RTS/CTS".
std::string KelvoSerialConfiguration::summary() const
{
    std::string text = std::to_string(rawValue(baudRate));
    text += " · ";
    text += std::to_string(rawValue(dataBits));
    text += parityLetter();
    text += std::to_string(rawValue(stopBits));
    text += " · ";
    text += rawValue(flowControl);
    return text;
}

namespace {

tcflag_t characterSize(KelvoSerialDataBits bits)
{
    switch (bits) {
    case KelvoSerialDataBits::five: return CS5;
    case KelvoSerialDataBits::six: return CS6;
    case KelvoSerialDataBits::seven: return CS7;
    case KelvoSerialDataBits::eight: return CS8;
    }
    return CS8;
}

} // namespace

bool applyLineSettings(termios& record, const KelvoSerialConfiguration& configuration)
{
    // Has to come first: it resets character size, parity and IXON, and would undo the settings
    // made below.
    cfmakeraw(&record);
    record.c_cflag |= CLOCAL | CREAD;

    // CSIZE is a mask over a small field, not a flag. cfmakeraw leaves CS8 there, whose bits cover
    // the other sizes, so adding CS7 without clearing would still mean eight bits.
    record.c_cflag &= ~CSIZE;
    record.c_cflag |= characterSize(configuration.dataBits);

    // A PARODD left over from earlier settings would turn even parity into odd.
    record.c_cflag &= ~(PARENB | PARODD);
    if (configuration.parity == KelvoSerialParity::even)
        record.c_cflag |= PARENB;
    else if (configuration.parity == KelvoSerialParity::odd)
        record.c_cflag |= PARENB | PARODD;

    if (configuration.stopBits == KelvoSerialStopBits::two)
        record.c_cflag |= CSTOPB;
    else
        record.c_cflag &= ~CSTOPB;

    // Linux has one flag for both directions of hardware flow control.
    record.c_cflag &= ~CRTSCTS;
    // cfmakeraw clears only IXON of these three; the others could survive from the device's
    // previous user.
    record.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (configuration.flowControl == KelvoSerialFlowControl::hardware)
        record.c_cflag |= CRTSCTS;
    else if (configuration.flowControl == KelvoSerialFlowControl::software)
        record.c_iflag |= IXON | IXOFF;

    const speed_t speed = termiosValue(configuration.baudRate);
    return cfsetispeed(&record, speed) == 0 && cfsetospeed(&record, speed) == 0;
}

} // namespace kelvo
