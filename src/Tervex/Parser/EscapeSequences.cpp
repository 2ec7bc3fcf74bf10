#include <Tervex/Parser/EscapeSequences.h>

namespace tervex {

namespace {
constexpr std::uint8_t ESC = 0x1B;
}

using Bytes = EscapeSequences::Bytes;

const Bytes EscapeSequences::cmdRet{0x0D};
const Bytes EscapeSequences::cmdNewLine{0x0A};
const Bytes EscapeSequences::cmdEsc{ESC};
const Bytes EscapeSequences::cmdDel{0x7F};
const Bytes EscapeSequences::cmdDelKey{ESC, '[', '3', '~'};
const Bytes EscapeSequences::cmdInsert{ESC, '[', '2', '~'};
const Bytes EscapeSequences::cmdTab{0x09};
const Bytes EscapeSequences::cmdBackTab{ESC, '[', 'Z'};
const Bytes EscapeSequences::cmdPageUp{ESC, '[', '5', '~'};
const Bytes EscapeSequences::cmdPageDown{ESC, '[', '6', '~'};
const Bytes EscapeSequences::moveUpNormal{ESC, '[', 'A'};
const Bytes EscapeSequences::moveUpApp{ESC, 'O', 'A'};
const Bytes EscapeSequences::moveDownNormal{ESC, '[', 'B'};
const Bytes EscapeSequences::moveDownApp{ESC, 'O', 'B'};
const Bytes EscapeSequences::moveRightNormal{ESC, '[', 'C'};
const Bytes EscapeSequences::moveRightApp{ESC, 'O', 'C'};
const Bytes EscapeSequences::moveLeftNormal{ESC, '[', 'D'};
const Bytes EscapeSequences::moveLeftApp{ESC, 'O', 'D'};
const Bytes EscapeSequences::moveHomeNormal{ESC, '[', 'H'};
const Bytes EscapeSequences::moveHomeApp{ESC, 'O', 'H'};
const Bytes EscapeSequences::moveEndNormal{ESC, '[', 'F'};
const Bytes EscapeSequences::moveEndApp{ESC, 'O', 'F'};
const Bytes EscapeSequences::emacsBack{ESC, 'b'};
const Bytes EscapeSequences::emacsForward{ESC, 'f'};
const Bytes EscapeSequences::controlLeft{ESC, '[', '1', ';', '5', 'D'};
const Bytes EscapeSequences::controlRight{ESC, '[', '1', ';', '5', 'C'};
// F5..F12 skip 16 and 22, as VT220 keyboards do.
const std::array<Bytes, 12> EscapeSequences::cmdF{
    Bytes{ESC, 'O', 'P'},
    Bytes{ESC, 'O', 'Q'},
    Bytes{ESC, 'O', 'R'},
    Bytes{ESC, 'O', 'S'},
    Bytes{ESC, '[', '1', '5', '~'},
    Bytes{ESC, '[', '1', '7', '~'},
    Bytes{ESC, '[', '1', '8', '~'},
    Bytes{ESC, '[', '1', '9', '~'},
    Bytes{ESC, '[', '2', '0', '~'},
    Bytes{ESC, '[', '2', '1', '~'},
    Bytes{ESC, '[', '2', '3', '~'},
    Bytes{ESC, '[', '2', '4', '~'},
};

Bytes EscapeSequences::bracketedPasteStart{ESC, '[', '2', '0', '0', '~'};
Bytes EscapeSequences::bracketedPasteEnd{ESC, '[', '2', '0', '1', '~'};

} // namespace tervex
