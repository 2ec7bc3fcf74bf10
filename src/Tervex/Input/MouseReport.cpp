/*
 * Turns a mouse event into report bytes in two steps: encodeMouseButton packs button and modifiers
 * into one number, and mouseReportBody writes it with the position in the chosen encoding. Cell
 * positions come in zero-based and go out one-based, while pixel positions go out as given. No
 * state is kept between calls.
 */
#include <Tervex/Input/MouseReport.h>

#include <algorithm>

namespace tervex {

int encodeMouseButton(MouseMode mode, int button, bool release, bool shift, bool meta, bool control)
{
    int code = 0;
    // Release wins over the button number: code 3 does not say which button went up.
    if (release)
        code = 3;
    else if (button >= 0 && button <= 2)
        code = button;
    else if (button == 4)
        code = 64;
    else if (button == 5)
        code = 65;
    if (sendsModifiers(mode)) {
        if (shift)
            code |= 4;
        if (meta)
            code |= 8;
        if (control)
            code |= 16;
    }
    return code;
}

void encodeMouseUtf(std::string& data, int value)
{
    if (value == 2047) {
        data.push_back('\0');
        return;
    }
    // Values up to 127 are one byte: a two-byte form of them would be overlong, invalid UTF-8.
    if (value < 128) {
        data.push_back(char(value));
        return;
    }
    value = std::min(value, 2047);
    // Upper five bits, then the lower six: 300 (0x12C) becomes 0xC4 0xAC.
    data.push_back(char(0xc0 | (value >> 6)));
    data.push_back(char(0x80 | (value & 0x3f)));
}

namespace {

std::string sgrBody(int b, int x, int y)
{
    // With the motion bit set, low bits of 3 mean movement, not a release: 35 stays 35 with M,
    // while 7 (release with Shift) becomes 4 with m.
    bool release = (b & 3) == 3 && (b & 32) == 0;
    int reported = release ? b & ~3 : b;
    return "<" + std::to_string(reported) + ";" + std::to_string(x) + ";" + std::to_string(y) + (release ? "m" : "M");
}

} // namespace

std::string mouseReportBody(MouseProtocolEncoding encoding, int buttonFlags, int x, int y, int pixelX, int pixelY)
{
    switch (encoding) {
    case MouseProtocolEncoding::x10:
        // One byte per value: column 0 is sent as 33, and every column from 222 on as 255.
        return {'M', char(std::min(buttonFlags + 32, 255)), char(std::min(x + 33, 255)), char(std::min(y + 33, 255))};
    case MouseProtocolEncoding::utf8: {
        std::string data = "M";
        encodeMouseUtf(data, buttonFlags + 32);
        encodeMouseUtf(data, x + 33);
        encodeMouseUtf(data, y + 33);
        return data;
    }
    case MouseProtocolEncoding::sgr:
        return sgrBody(buttonFlags, x + 1, y + 1);
    case MouseProtocolEncoding::urxvt:
        return std::to_string(buttonFlags + 32) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "M";
    case MouseProtocolEncoding::sgrPixel:
        return sgrBody(buttonFlags, pixelX, pixelY);
    }
    return {};
}

} // namespace tervex
