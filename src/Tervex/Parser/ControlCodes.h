/*
 * Names the control bytes of a terminal stream and builds C1 controls as byte vectors. The
 * constants are single bytes, while a CC object holds the choice between the 8-bit and 7-bit
 * forms. Its named methods all go through control, so that choice is made in one place. Callers
 * add parameters, final bytes and string content themselves.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace tervex {

struct ControlCodes {
    static constexpr std::uint8_t NUL = 0x00;
    static constexpr std::uint8_t BEL = 0x07;
    static constexpr std::uint8_t BS = 0x08;
    static constexpr std::uint8_t HT = 0x09;
    static constexpr std::uint8_t LF = 0x0A;
    static constexpr std::uint8_t VT = 0x0B;
    static constexpr std::uint8_t FF = 0x0C;
    static constexpr std::uint8_t CR = 0x0D;
    static constexpr std::uint8_t SO = 0x0E;
    static constexpr std::uint8_t SI = 0x0F;
    static constexpr std::uint8_t CAN = 0x18;
    static constexpr std::uint8_t SUB = 0x1A;
    static constexpr std::uint8_t ESC = 0x1B;
    // SP and DEL lie outside the C0 range, which ends at 0x1F.
    static constexpr std::uint8_t SP = 0x20;
    static constexpr std::uint8_t DEL = 0x7F;
};

// C1 controls in the 8-bit form (one byte) or the 7-bit form (ESC and the byte minus 0x40).
struct CC {
    // Read at each call, so a change affects later controls but not vectors already returned.
    bool send8bit = false;

    explicit CC(bool eightBit = false)
        : send8bit(eightBit)
    {
    }

    // Expects c1 in 0x80 to 0x9F, which puts the second byte of the 7-bit form in 0x40 to 0x5F.
    // CSI, 0x9B, becomes ESC and 0x5B, which is '['.
    std::vector<std::uint8_t> control(std::uint8_t c1) const
    {
        if (send8bit)
            return {c1};
        // The subtraction yields an int, which a braced list does not narrow to a byte without the
        // cast.
        return {ControlCodes::ESC, static_cast<std::uint8_t>(c1 - 0x40)};
    }

    // From here the methods run through 0x80 to 0x9F in order, one for each byte.
    std::vector<std::uint8_t> PAD() const { return control(0x80); }
    std::vector<std::uint8_t> HOP() const { return control(0x81); }
    std::vector<std::uint8_t> BPH() const { return control(0x82); }
    std::vector<std::uint8_t> NBH() const { return control(0x83); }
    std::vector<std::uint8_t> IND() const { return control(0x84); }
    std::vector<std::uint8_t> NEL() const { return control(0x85); }
    std::vector<std::uint8_t> SSA() const { return control(0x86); }
    std::vector<std::uint8_t> ESA() const { return control(0x87); }
    std::vector<std::uint8_t> HTS() const { return control(0x88); }
    std::vector<std::uint8_t> HTJ() const { return control(0x89); }
    std::vector<std::uint8_t> VTS() const { return control(0x8A); }
    std::vector<std::uint8_t> PLD() const { return control(0x8B); }
    std::vector<std::uint8_t> PLU() const { return control(0x8C); }
    std::vector<std::uint8_t> RI() const { return control(0x8D); }
    std::vector<std::uint8_t> SS2() const { return control(0x8E); }
    std::vector<std::uint8_t> SS3() const { return control(0x8F); }
    // ESC P in the 7-bit form. The content sent after it must be closed with ST, as for SOS, OSC,
    // PM and APC.
    std::vector<std::uint8_t> DCS() const { return control(0x90); }
    std::vector<std::uint8_t> PU1() const { return control(0x91); }
    std::vector<std::uint8_t> PU2() const { return control(0x92); }
    std::vector<std::uint8_t> STS() const { return control(0x93); }
    std::vector<std::uint8_t> CCH() const { return control(0x94); }
    std::vector<std::uint8_t> MW() const { return control(0x95); }
    std::vector<std::uint8_t> SPA() const { return control(0x96); }
    std::vector<std::uint8_t> EPA() const { return control(0x97); }
    std::vector<std::uint8_t> SOS() const { return control(0x98); }
    std::vector<std::uint8_t> SGCI() const { return control(0x99); }
    std::vector<std::uint8_t> SCI() const { return control(0x9A); }
    std::vector<std::uint8_t> CSI() const { return control(0x9B); }
    // ESC and a backslash in the 7-bit form.
    std::vector<std::uint8_t> ST() const { return control(0x9C); }
    std::vector<std::uint8_t> OSC() const { return control(0x9D); }
    std::vector<std::uint8_t> PM() const { return control(0x9E); }
    std::vector<std::uint8_t> APC() const { return control(0x9F); }
};

} // namespace tervex
