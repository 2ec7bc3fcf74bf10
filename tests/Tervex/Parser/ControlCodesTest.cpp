/*
 * Checks the control bytes and key sequences against literal byte values. The first test runs each
 * C1 control through two CC objects, one per constructor switch, to compare its one-byte and
 * two-byte forms; the second samples the fixed sequences for keys and bracketed paste.
 */
#include <Tervex/Parser/ControlCodes.h>
#include <Tervex/Parser/EscapeSequences.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ControlCodes, C1FormsFollowTheSwitch)
{
    CC seven(false);
    CC eight(true);
    // Pairs each member function with its eight-bit code, so one loop can call it on both objects.
    const std::pair<Bytes (CC::*)() const, std::uint8_t> members[] = {
        {&CC::PAD, 0x80},
        {&CC::HOP, 0x81},
        {&CC::BPH, 0x82},
        {&CC::NBH, 0x83},
        {&CC::IND, 0x84},
        {&CC::NEL, 0x85},
        {&CC::SSA, 0x86},
        {&CC::ESA, 0x87},
        {&CC::HTS, 0x88},
        {&CC::HTJ, 0x89},
        {&CC::VTS, 0x8A},
        {&CC::PLD, 0x8B},
        {&CC::PLU, 0x8C},
        {&CC::RI, 0x8D},
        {&CC::SS2, 0x8E},
        {&CC::SS3, 0x8F},
        {&CC::DCS, 0x90},
        {&CC::PU1, 0x91},
        {&CC::PU2, 0x92},
        {&CC::STS, 0x93},
        {&CC::CCH, 0x94},
        {&CC::MW, 0x95},
        {&CC::SPA, 0x96},
        {&CC::EPA, 0x97},
        {&CC::SOS, 0x98},
        {&CC::SGCI, 0x99},
        {&CC::SCI, 0x9A},
        {&CC::CSI, 0x9B},
        {&CC::ST, 0x9C},
        {&CC::OSC, 0x9D},
        {&CC::PM, 0x9E},
        {&CC::APC, 0x9F},
    };
    for (auto [member, byte] : members) {
        EXPECT_EQ((eight.*member)(), Bytes{byte});
        // The seven-bit form is ESC and the code less 0x40: CSI is 0x9B, giving 0x1B 0x5B. The
        // subtraction yields an int, which braces would refuse to narrow without the cast. The
        // outer parentheses keep the macro from splitting the list at its comma.
        EXPECT_EQ((seven.*member)(), (Bytes{0x1B, static_cast<std::uint8_t>(byte - 0x40)}));
    }
    EXPECT_EQ(seven.CSI(), (Bytes{0x1B, 0x5B}));
    EXPECT_EQ(seven.ST(), (Bytes{0x1B, 0x5C}));
}

TEST(ControlCodes, KeySequences)
{
    // The index starts at 0, so index 4 is F5, with number 15. The numbers have gaps: F6 follows
    // with 17, not 16.
    EXPECT_EQ(EscapeSequences::cmdF[4], (Bytes{0x1B, 0x5B, 0x31, 0x35, 0x7E}));
    EXPECT_EQ(EscapeSequences::cmdF[5], (Bytes{0x1B, 0x5B, 0x31, 0x37, 0x7E}));
    EXPECT_EQ(EscapeSequences::cmdF[10], (Bytes{0x1B, 0x5B, 0x32, 0x33, 0x7E}));
    // F1 uses the SS3 prefix, 0x1B 0x4F, and a letter instead of a number and a tilde.
    EXPECT_EQ(EscapeSequences::cmdF[0], (Bytes{0x1B, 0x4F, 0x50}));
    EXPECT_EQ(EscapeSequences::moveUpApp, (Bytes{0x1B, 0x4F, 0x41}));
    EXPECT_EQ(EscapeSequences::moveUpNormal, (Bytes{0x1B, 0x5B, 0x41}));
    EXPECT_EQ(EscapeSequences::cmdDelKey, (Bytes{0x1B, 0x5B, 0x33, 0x7E}));
    EXPECT_EQ(EscapeSequences::cmdInsert, (Bytes{0x1B, 0x5B, 0x32, 0x7E}));
    EXPECT_EQ(EscapeSequences::cmdBackTab, (Bytes{0x1B, 0x5B, 0x5A}));
    EXPECT_EQ(EscapeSequences::cmdDel, Bytes{0x7F});
    EXPECT_EQ(EscapeSequences::cmdRet, Bytes{0x0D});
    // Spells CSI 1;5D, where 5 is one plus the ctrl bit 4.
    EXPECT_EQ(EscapeSequences::controlLeft, (Bytes{0x1B, 0x5B, 0x31, 0x3B, 0x35, 0x44}));
    EXPECT_EQ(EscapeSequences::bracketedPasteEnd, (Bytes{0x1B, 0x5B, 0x32, 0x30, 0x31, 0x7E}));
    EXPECT_EQ(ControlCodes::ESC, 0x1B);
    EXPECT_EQ(ControlCodes::DEL, 0x7F);
    EXPECT_EQ(ControlCodes::SUB, 0x1A);
}

} // namespace
} // namespace tervex
