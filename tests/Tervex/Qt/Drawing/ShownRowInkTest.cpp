#include <Tervex/Qt/Drawing/ShownRowInk.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace tervex;

// A row first drawn whole over `before`, then drawn over `after` by a paint that clears
// `region`: what the widget may still show of it.
TEST(ShownRowInk, APaintReplacesWhatItClearedWholeAndAddsToWhatItClearedInPart)
{
    const QSize size(100, 200);
    struct Case {
        const char* name;
        PixelRows before;
        QRegion region;
        PixelRows after;
        PixelRows shown;
    };
    const std::vector<Case> cases{
        {"cleared whole", {10, 40}, QRegion(0, 0, 100, 60), {25, 35}, {25, 35}},
        {"cleared in part", {10, 40}, QRegion(0, 20, 100, 40), {25, 35}, {10, 40}},
        {"grown out of the cleared rows", {20, 30}, QRegion(0, 20, 100, 10), {5, 30}, {5, 30}},
        {"cleared by touching rectangles", {10, 50}, QRegion(0, 0, 100, 30) + QRegion(0, 30, 100, 30), {25, 35}, {25, 35}},
        {"cleared only in part of the width", {10, 40}, QRegion(0, 0, 60, 100), {25, 35}, {10, 40}},
        {"ink above the widget", {-5, 20}, QRegion(0, 0, 100, 20), {0, 19}, {0, 19}},
        {"ink below the widget", {190, 230}, QRegion(0, 180, 100, 20), {180, 200}, {180, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownRowInk ink;
        EXPECT_EQ(ink.at(3), PixelRows()) << "a row never drawn";
        ink.beginPaint(QRegion(0, 0, 100, 200), size);
        ink.drew(3, c.before);
        ink.beginPaint(c.region, size);
        ink.drew(3, c.after);
        EXPECT_EQ(ink.at(3), c.shown);
        EXPECT_EQ(ink.at(2), PixelRows()) << "rows below it in the list";
    }
}

// A widget's pixel rows map to device pixel rows rounded to the nearest: the rows of a drawing
// hold every device pixel row its ink touches, at whole and fractional scales.
TEST(InkExtent, PixelRowsHoldEveryDevicePixelRowTheInkTouches)
{
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
        for (double top = 30; top < 40; top += 0.1) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", top " << top);
            const InkExtent ink{top, top + 19.3};
            const PixelRows rows = ink.pixelRows(scale);
            EXPECT_LE(std::lround(rows.first * scale), std::floor(top * scale));
            EXPECT_GE(std::lround(rows.second * scale), std::ceil(ink.bottom * scale));
            EXPECT_GE(rows.first, int(top) - 1) << "no more than a pixel row beyond";
            EXPECT_LE(rows.second, int(std::ceil(ink.bottom)) + 1);
        }
    }
}
