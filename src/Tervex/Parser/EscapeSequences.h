/*
 * Declares, as static members that need no instance, the byte sequences sent for special keys and
 * around pasted text. Where a key has a Normal and an App form, the caller has to pick by the
 * cursor key mode in force.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tervex {

// What the view sends to the program for special keys and pasting.
struct EscapeSequences {
    using Bytes = std::vector<std::uint8_t>;

    static const Bytes cmdRet;
    static const Bytes cmdNewLine;
    static const Bytes cmdEsc;
    static const Bytes cmdDel;
    static const Bytes cmdDelKey;
    static const Bytes cmdInsert;
    static const Bytes cmdTab;
    static const Bytes cmdBackTab;
    static const Bytes cmdPageUp;
    static const Bytes cmdPageDown;
    static const Bytes moveUpNormal;
    static const Bytes moveUpApp;
    static const Bytes moveDownNormal;
    static const Bytes moveDownApp;
    static const Bytes moveRightNormal;
    static const Bytes moveRightApp;
    static const Bytes moveLeftNormal;
    static const Bytes moveLeftApp;
    static const Bytes moveHomeNormal;
    static const Bytes moveHomeApp;
    static const Bytes moveEndNormal;
    static const Bytes moveEndApp;
    static const Bytes emacsBack;
    static const Bytes emacsForward;
    static const Bytes controlLeft;
    static const Bytes controlRight;
    // Zero-based: F1 is at index 0, so F5 is `cmdF[4]`.
    static const std::array<Bytes, 12> cmdF;

    // Unlike the key sequences these are not const, so an assignment changes them for the whole
    // process.
    static Bytes bracketedPasteStart;
    static Bytes bracketedPasteEnd;
};

} // namespace tervex
