/*
 * Defines the byte strings sent to the program for keys and for the edges of a paste. Most keys
 * use one of two introducers, ESC [ or ESC O, and some keys have a form with each. The vectors are
 * filled during static initialisation, so a static initialiser in another source file must not
 * read them, as the order between files is unspecified.
 */
#include <Tervex/Parser/EscapeSequences.h>

#include <Tervex/Parser/ControlCodes.h>

namespace tervex {

using Bytes = EscapeSequences::Bytes;

const Bytes EscapeSequences::cmdRet{0x0D};
const Bytes EscapeSequences::cmdNewLine{0x0A};
const Bytes EscapeSequences::cmdEsc{ControlCodes::ESC};
// The single DEL byte, not to be confused with the four-byte ESC [ 3 ~ below it.
const Bytes EscapeSequences::cmdDel{0x7F};
const Bytes EscapeSequences::cmdDelKey{ControlCodes::ESC, '[', '3', '~'};
const Bytes EscapeSequences::cmdInsert{ControlCodes::ESC, '[', '2', '~'};
const Bytes EscapeSequences::cmdTab{0x09};
const Bytes EscapeSequences::cmdBackTab{ControlCodes::ESC, '[', 'Z'};
const Bytes EscapeSequences::cmdPageUp{ControlCodes::ESC, '[', '5', '~'};
const Bytes EscapeSequences::cmdPageDown{ControlCodes::ESC, '[', '6', '~'};
// From here to `moveEndApp` each key comes in a pair that differs only in its second byte: '[' for
// normal cursor keys, 'O' for application cursor keys mode. A program that switched modes expects
// the matching form.
const Bytes EscapeSequences::moveUpNormal{ControlCodes::ESC, '[', 'A'};
const Bytes EscapeSequences::moveUpApp{ControlCodes::ESC, 'O', 'A'};
const Bytes EscapeSequences::moveDownNormal{ControlCodes::ESC, '[', 'B'};
const Bytes EscapeSequences::moveDownApp{ControlCodes::ESC, 'O', 'B'};
const Bytes EscapeSequences::moveRightNormal{ControlCodes::ESC, '[', 'C'};
const Bytes EscapeSequences::moveRightApp{ControlCodes::ESC, 'O', 'C'};
const Bytes EscapeSequences::moveLeftNormal{ControlCodes::ESC, '[', 'D'};
const Bytes EscapeSequences::moveLeftApp{ControlCodes::ESC, 'O', 'D'};
const Bytes EscapeSequences::moveHomeNormal{ControlCodes::ESC, '[', 'H'};
const Bytes EscapeSequences::moveHomeApp{ControlCodes::ESC, 'O', 'H'};
const Bytes EscapeSequences::moveEndNormal{ControlCodes::ESC, '[', 'F'};
const Bytes EscapeSequences::moveEndApp{ControlCodes::ESC, 'O', 'F'};
// ESC before a letter is how terminals encode Meta, so these are Meta-b and Meta-f, word movement
// in Emacs-style line editing.
const Bytes EscapeSequences::emacsBack{ControlCodes::ESC, 'b'};
const Bytes EscapeSequences::emacsForward{ControlCodes::ESC, 'f'};
// xterm's modifier form: the second parameter is 1 plus the modifier bits, and Control is 4, hence
// 5. The leading 1 only fills the first parameter's place.
const Bytes EscapeSequences::controlLeft{ControlCodes::ESC, '[', '1', ';', '5', 'D'};
const Bytes EscapeSequences::controlRight{ControlCodes::ESC, '[', '1', ';', '5', 'C'};
// F5..F12 skip 16 and 22, as VT220 keyboards do.
const std::array<Bytes, 12> EscapeSequences::cmdF{
    Bytes{ControlCodes::ESC, 'O', 'P'},
    Bytes{ControlCodes::ESC, 'O', 'Q'},
    Bytes{ControlCodes::ESC, 'O', 'R'},
    Bytes{ControlCodes::ESC, 'O', 'S'},
    Bytes{ControlCodes::ESC, '[', '1', '5', '~'},
    Bytes{ControlCodes::ESC, '[', '1', '7', '~'},
    Bytes{ControlCodes::ESC, '[', '1', '8', '~'},
    Bytes{ControlCodes::ESC, '[', '1', '9', '~'},
    Bytes{ControlCodes::ESC, '[', '2', '0', '~'},
    Bytes{ControlCodes::ESC, '[', '2', '1', '~'},
    Bytes{ControlCodes::ESC, '[', '2', '3', '~'},
    Bytes{ControlCodes::ESC, '[', '2', '4', '~'},
};

// Pasted text goes between these two when the program has turned bracketed paste on; a start
// without its end would leave the program treating later typing as pasted.
Bytes EscapeSequences::bracketedPasteStart{ControlCodes::ESC, '[', '2', '0', '0', '~'};
Bytes EscapeSequences::bracketedPasteEnd{ControlCodes::ESC, '[', '2', '0', '1', '~'};

} // namespace tervex
