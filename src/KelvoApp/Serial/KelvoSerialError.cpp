/*
 * Builds the two kinds of serial failure, each pairing a case and a code with the text that what()
 * returns.
 */
#include <KelvoApp/Serial/KelvoSerialError.h>

#include <KelvoApp/Serial/KelvoSerialConnection.h>

namespace kelvo {

KelvoSerialError::KelvoSerialError(Case errorCase, int code, const std::string& description)
    : std::runtime_error(description)
    , case_(errorCase)
    , code_(code)
{
}

KelvoSerialError KelvoSerialError::posix(int code)
{
    // The text is made here from the given code, so a later change of errno does not alter it.
    return {Case::posix, code, KelvoSerialConnection::posixMessage(code)};
}

KelvoSerialError KelvoSerialError::invalidDevice()
{
    return {Case::invalidDevice, 0, "只能连接 Linux 提供的串口设备：/dev/ttyS*、/dev/ttyUSB*、/dev/ttyACM*、/dev/ttyAMA*、/dev/rfcomm* 与 /dev/serial/by-id/ 下的链接"};
}

} // namespace kelvo
