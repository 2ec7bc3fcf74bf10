/*
 * Turns placeholder characters in terminal cells into image coordinates, and runs of such cells
 * into rectangles of pixels to draw. Decoding looks up each combining mark in an index built from
 * the ordered table below, and takes the ids from the cell's colours. Marks may be left out, in
 * which case the values carry on from the cell to the left, so cells have to be decoded from left
 * to right with each result handed to the next call. The geometry step is separate: it shares no
 * state with the decoder and works from sizes and grid positions alone.
 */
#include <Tervex/Graphics/KittyPlaceholder.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tervex {

namespace {

// The combining marks of Unicode 6.0 that stack above (combining class 230) and that neither
// decompose nor compose with a base character, so that normalisation keeps them where they are.
const std::uint32_t rowColumnDiacritics[] = {
    0x305,
    0x30D,
    0x30E,
    0x310,
    0x312,
    0x33D,
    0x33E,
    0x33F,
    0x346,
    0x34A,
    0x34B,
    0x34C,
    0x350,
    0x351,
    0x352,
    0x357,
    0x35B,
    0x363,
    0x364,
    0x365,
    0x366,
    0x367,
    0x368,
    0x369,
    0x36A,
    0x36B,
    0x36C,
    0x36D,
    0x36E,
    0x36F,
    0x483,
    0x484,
    0x485,
    0x486,
    0x487,
    0x592,
    0x593,
    0x594,
    0x595,
    0x597,
    0x598,
    0x599,
    0x59C,
    0x59D,
    0x59E,
    0x59F,
    0x5A0,
    0x5A1,
    0x5A8,
    0x5A9,
    0x5AB,
    0x5AC,
    0x5AF,
    0x5C4,
    0x610,
    0x611,
    0x612,
    0x613,
    0x614,
    0x615,
    0x616,
    0x617,
    0x657,
    0x658,
    0x659,
    0x65A,
    0x65B,
    0x65D,
    0x65E,
    0x6D6,
    0x6D7,
    0x6D8,
    0x6D9,
    0x6DA,
    0x6DB,
    0x6DC,
    0x6DF,
    0x6E0,
    0x6E1,
    0x6E2,
    0x6E4,
    0x6E7,
    0x6E8,
    0x6EB,
    0x6EC,
    0x730,
    0x732,
    0x733,
    0x735,
    0x736,
    0x73A,
    0x73D,
    0x73F,
    0x740,
    0x741,
    0x743,
    0x745,
    0x747,
    0x749,
    0x74A,
    0x7EB,
    0x7EC,
    0x7ED,
    0x7EE,
    0x7EF,
    0x7F0,
    0x7F1,
    0x7F3,
    0x816,
    0x817,
    0x818,
    0x819,
    0x81B,
    0x81C,
    0x81D,
    0x81E,
    0x81F,
    0x820,
    0x821,
    0x822,
    0x823,
    0x825,
    0x826,
    0x827,
    0x829,
    0x82A,
    0x82B,
    0x82C,
    0x82D,
    0x951,
    0x953,
    0x954,
    0xF82,
    0xF83,
    0xF86,
    0xF87,
    0x135D,
    0x135E,
    0x135F,
    0x17DD,
    0x193A,
    0x1A17,
    0x1A75,
    0x1A76,
    0x1A77,
    0x1A78,
    0x1A79,
    0x1A7A,
    0x1A7B,
    0x1A7C,
    0x1B6B,
    0x1B6D,
    0x1B6E,
    0x1B6F,
    0x1B70,
    0x1B71,
    0x1B72,
    0x1B73,
    0x1CD0,
    0x1CD1,
    0x1CD2,
    0x1CDA,
    0x1CDB,
    0x1CE0,
    0x1DC0,
    0x1DC1,
    0x1DC3,
    0x1DC4,
    0x1DC5,
    0x1DC6,
    0x1DC7,
    0x1DC8,
    0x1DC9,
    0x1DCB,
    0x1DCC,
    0x1DD1,
    0x1DD2,
    0x1DD3,
    0x1DD4,
    0x1DD5,
    0x1DD6,
    0x1DD7,
    0x1DD8,
    0x1DD9,
    0x1DDA,
    0x1DDB,
    0x1DDC,
    0x1DDD,
    0x1DDE,
    0x1DDF,
    0x1DE0,
    0x1DE1,
    0x1DE2,
    0x1DE3,
    0x1DE4,
    0x1DE5,
    0x1DE6,
    0x1DFE,
    0x20D0,
    0x20D1,
    0x20D4,
    0x20D5,
    0x20D6,
    0x20D7,
    0x20DB,
    0x20DC,
    0x20E1,
    0x20E7,
    0x20E9,
    0x20F0,
    0x2CEF,
    0x2CF0,
    0x2CF1,
    0x2DE0,
    0x2DE1,
    0x2DE2,
    0x2DE3,
    0x2DE4,
    0x2DE5,
    0x2DE6,
    0x2DE7,
    0x2DE8,
    0x2DE9,
    0x2DEA,
    0x2DEB,
    0x2DEC,
    0x2DED,
    0x2DEE,
    0x2DEF,
    0x2DF0,
    0x2DF1,
    0x2DF2,
    0x2DF3,
    0x2DF4,
    0x2DF5,
    0x2DF6,
    0x2DF7,
    0x2DF8,
    0x2DF9,
    0x2DFA,
    0x2DFB,
    0x2DFC,
    0x2DFD,
    0x2DFE,
    0x2DFF,
    0xA66F,
    0xA67C,
    0xA67D,
    0xA6F0,
    0xA6F1,
    0xA8E0,
    0xA8E1,
    0xA8E2,
    0xA8E3,
    0xA8E4,
    0xA8E5,
    0xA8E6,
    0xA8E7,
    0xA8E8,
    0xA8E9,
    0xA8EA,
    0xA8EB,
    0xA8EC,
    0xA8ED,
    0xA8EE,
    0xA8EF,
    0xA8F0,
    0xA8F1,
    0xAAB0,
    0xAAB2,
    0xAAB3,
    0xAAB7,
    0xAAB8,
    0xAABE,
    0xAABF,
    0xAAC1,
    0xFE20,
    0xFE21,
    0xFE22,
    0xFE23,
    0xFE24,
    0xFE25,
    0xFE26,
    0x10A0F,
    0x10A38,
    0x1D185,
    0x1D186,
    0x1D187,
    0x1D188,
    0x1D189,
    0x1D1AA,
    0x1D1AB,
    0x1D1AC,
    0x1D1AD,
    0x1D242,
    0x1D243,
    0x1D244,
};

std::int64_t roundInt(double value)
{
    return std::int64_t(std::round(value));
}

} // namespace

// A mark's position in the table is the number it encodes (0x305 is 0, 0x30D is 1, 0x30E is 2), so
// inserting or reordering entries would change what existing text means.
const std::vector<std::uint32_t>& KittyPlaceholder::diacritics()
{
    static const std::vector<std::uint32_t> list(std::begin(rowColumnDiacritics), std::end(rowColumnDiacritics));
    return list;
}

const std::unordered_map<std::uint32_t, std::int64_t>& KittyPlaceholder::diacriticIndex()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::unordered_map<std::uint32_t, std::int64_t> index = [] {
        std::unordered_map<std::uint32_t, std::int64_t> built;
        const auto& list = diacritics();
        for (std::size_t i = 0; i < list.size(); ++i)
            built.emplace(list[i], std::int64_t(i));
        return built;
    }();
    return index;
}

std::optional<std::uint32_t> KittyPlaceholderDecoder::colorToId(const std::optional<Attribute::Color>& color)
{
    // No colour gives no result and a default colour gives 0; decode() turns both into id 0.
    if (!color)
        return std::nullopt;
    switch (color->kind) {
    case Attribute::Color::Case::ansi256: return color->code();
    // Red lands in bits 16 to 23, so red 1, green 2, blue 3 gives 0x010203. The top byte stays
    // free for the third mark.
    case Attribute::Color::Case::trueColor: return std::uint32_t(color->red) << 16 | std::uint32_t(color->green) << 8 | color->blue;
    default: return 0;
    }
}

std::optional<KittyPlaceholderCell> KittyPlaceholderDecoder::decode(const std::u32string& character, const Attribute& attribute,
    std::int64_t row, std::int64_t col, const std::optional<KittyPlaceholderCell>& previous,
    const std::optional<Attribute>& previousAttribute)
{
    if (character.empty() || character[0] != KittyPlaceholder::baseScalar)
        return std::nullopt;
    const auto& index = KittyPlaceholder::diacriticIndex();
    std::vector<std::int64_t> numbers;
    // Marks outside the table are skipped without taking a place, so the next known mark moves up
    // into the row, column or high byte position.
    for (std::size_t i = 1; i < character.size(); ++i)
        if (auto found = index.find(std::uint32_t(character[i])); found != index.end())
            numbers.push_back(found->second);

    // Values carry over only from the cell directly to the left with equal foreground and
    // underline colours; a gap or a colour change starts afresh from zeros.
    const bool continuing = previous && previousAttribute && previousAttribute->fg == attribute.fg
        && previousAttribute->underlineColor == attribute.underlineColor && previous->row == row && previous->col == col - 1;
    std::int64_t placeholderRow = 0;
    std::int64_t placeholderCol = 0;
    std::int64_t msb = 0;
    switch (numbers.size()) {
    case 0:
        if (continuing) {
            placeholderRow = previous->placeholderRow;
            placeholderCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    // With only the row given, the column continues if the row is the same. After row 2, column 5,
    // the mark 0x30E (2) gives column 6, while 0x310 (3) gives column 0 and high byte 0.
    case 1:
        placeholderRow = numbers[0];
        if (continuing && previous->placeholderRow == numbers[0]) {
            placeholderCol = previous->placeholderCol + 1;
            msb = previous->msb;
        }
        break;
    // The high byte is inherited only if the explicit position is the one that would have followed
    // anyway.
    case 2:
        placeholderRow = numbers[0];
        placeholderCol = numbers[1];
        if (continuing && previous->placeholderRow == numbers[0] && previous->placeholderCol + 1 == numbers[1])
            msb = previous->msb;
        break;
    // Marks after the third are ignored.
    default:
        placeholderRow = numbers[0];
        placeholderCol = numbers[1];
        msb = numbers[2];
        break;
    }
    // Numbers reach 296 but the high byte holds 255, so the value is capped before the shift,
    // which would otherwise drop its upper bits. Colour 0x010203 with high byte 2 gives
    // 0x02010203. The cell returned below keeps the uncapped number for its neighbour to inherit.
    std::uint32_t imageId = colorToId(attribute.fg).value_or(0) | std::uint32_t(std::min<std::int64_t>(msb, 255)) << 24;
    std::uint32_t placementId = colorToId(attribute.underlineColor).value_or(0);
    return KittyPlaceholderCell{row, col, imageId, placementId, placeholderRow, placeholderCol, msb};
}

std::optional<KittyPlaceholderRenderPlacement> KittyPlaceholderRenderPlacement::compute(std::pair<double, double> imageSize,
    std::int64_t placementCols, std::int64_t placementRows, std::pair<double, double> cellSize, std::int64_t col, std::int64_t row,
    std::int64_t width, std::int64_t height)
{
    auto [imageWidth, imageHeight] = imageSize;
    auto [cellWidth, cellHeight] = cellSize;
    // Written as a negated conjunction so that NaN sizes are refused too, and the divisions below
    // never see a zero.
    if (!(imageWidth > 0 && imageHeight > 0 && placementCols > 0 && placementRows > 0 && cellWidth > 0 && cellHeight > 0))
        return std::nullopt;
    const double areaWidth = double(placementCols) * cellWidth;
    const double areaHeight = double(placementRows) * cellHeight;
    // The smaller ratio keeps the whole image inside the area. A 100 x 50 image in 4 x 4 cells of
    // 10 x 20 has an area of 40 x 80, a scale of 0.4 and a drawn size of 40 x 20, leaving padLeft
    // 0 and padTop 30.
    const double scale = std::min(areaWidth / imageWidth, areaHeight / imageHeight);
    const double padLeft = (areaWidth - imageWidth * scale) / 2;
    const double padTop = (areaHeight - imageHeight * scale) / 2;
    const double runLeft = double(col) * cellWidth;
    const double runTop = double(row) * cellHeight;
    // Intersects the run with the drawn image, both measured from the placement's top left corner.
    const double left = std::max(runLeft, padLeft);
    const double top = std::max(runTop, padTop);
    const double right = std::min(runLeft + double(width) * cellWidth, padLeft + imageWidth * scale);
    const double bottom = std::min(runTop + double(height) * cellHeight, padTop + imageHeight * scale);
    // A run lying wholly in the padding shows nothing: in the example above, row 0 spans 0 to 20
    // while the image starts at 30.
    if (right - left <= 0 || bottom - top <= 0)
        return std::nullopt;
    // Offsets count from the run's own corner, and source values are divided by the scale to get
    // back to image pixels. In the example, row 1 at full width spans 20 to 40, so it gets offsetY
    // 10, sourceY 0, sourceHeight 25 and destHeight 10.
    return KittyPlaceholderRenderPlacement{roundInt(left - runLeft), roundInt(top - runTop), roundInt((left - padLeft) / scale),
        roundInt((top - padTop) / scale), roundInt((right - left) / scale), roundInt((bottom - top) / scale), roundInt(right - left),
        roundInt(bottom - top)};
}

} // namespace tervex
