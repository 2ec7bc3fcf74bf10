/*
 * Checks the conversion between 16-bit terminal colour channels and QColor in both directions,
 * then the colours derived from a QColor. Channel values must survive the round trip exactly,
 * while out-of-range components and invalid colours must still give a defined result.
 */
#include <Tervex/Render/ColorConversion.h>

#include <gtest/gtest.h>

using tervex::Color;
using tervex::ColorConversion;

TEST(ColorConversion, ChannelsTruncateAfterClamping)
{
    struct Case {
        double component;
        std::uint16_t channel;
    };
    // The 0.5 row tells truncation from rounding: 0.5 x 65535 = 32767.5 must give 32767, not
    // 32768.
    for (const Case c : {Case{0.0, 0}, {1.0, 65535}, {0.5, 32767}, {-0.3, 0}, {1.7, 65535}})
        EXPECT_EQ(ColorConversion::terminalChannel(c.component), c.channel) << c.component;
}

TEST(ColorConversion, EngineColoursSurviveTheRoundTrip)
{
    for (const Color c : {Color(65535, 0, 32768), Color(0, 0, 0), Color(1, 2, 65534), Color(32767, 12345, 257)}) {
        const QColor made = ColorConversion::make(c);
        EXPECT_EQ(made.alphaF(), 1.0f);
        // The comparison is exact because the way back truncates: a product just under its integer
        // would lose a whole channel step.
        EXPECT_EQ(ColorConversion::getTerminalColor(made), c);
    }
    const QColor made = ColorConversion::make(Color(65535, 0, 32768));
    EXPECT_DOUBLE_EQ(made.redF(), 1.0);
    EXPECT_DOUBLE_EQ(made.greenF(), 0.0);
    EXPECT_NEAR(made.blueF(), 32768 / 65535.0, 1e-7);
}

TEST(ColorConversion, OtherColourSpacesAndInvalidColours)
{
    EXPECT_EQ(ColorConversion::getTerminalColor(Qt::white), Color(65535, 65535, 65535));
    EXPECT_EQ(ColorConversion::getTerminalColor(QColor::fromHsv(0, 255, 255)), Color(65535, 0, 0));
    EXPECT_EQ(ColorConversion::getTerminalColor(QColor()), Color::defaultForeground());
    // Extended components are clamped.
    EXPECT_EQ(ColorConversion::getTerminalColor(ColorConversion::make(1.5, -0.5, 0.5, 1)), Color(65535, 0, 32767));
}

TEST(ColorConversion, InverseAndDimmedKeepTheirOwnAlpha)
{
    const QColor inverse = ColorConversion::inverseColor(ColorConversion::make(0.2, 0.4, 1.0, 0.5));
    EXPECT_NEAR(inverse.redF(), 0.8, 1e-4);
    EXPECT_NEAR(inverse.greenF(), 0.6, 1e-4);
    EXPECT_NEAR(inverse.blueF(), 0.0, 1e-4);
    EXPECT_NEAR(inverse.alphaF(), 0.5, 1e-4);

    QColor translucentBlack = Qt::black;
    translucentBlack.setAlphaF(0.2f);
    // The second colour's alpha of 0.2 neither weights the mix nor reaches the result: white and
    // black still meet at 0.5, and white's alpha of 1 is kept.
    const QColor dimmed = ColorConversion::dimmedColor(Qt::white, translucentBlack);
    EXPECT_NEAR(dimmed.redF(), 0.5, 1e-4);
    EXPECT_NEAR(dimmed.blueF(), 0.5, 1e-4);
    EXPECT_EQ(dimmed.alphaF(), 1.0f);

    EXPECT_FALSE(ColorConversion::inverseColor(QColor()).isValid());
    EXPECT_EQ(ColorConversion::transparent().alpha(), 0);
}
