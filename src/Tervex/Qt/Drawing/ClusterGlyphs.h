#pragma once

#include <Tervex/Render/GlyphSlotFit.h>

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <unordered_map>

namespace tervex {

// The glyphs of the cells a view draws as a whole (clusters, characters its face lacks, emoji)
// and the fits of wide glyphs into their slots, kept across paints: shaping a cluster picks its
// fallback face and asks for its glyphs' metrics, which for a colour bitmap glyph decodes the
// bitmap each time. Both caches are emptied wholesale when full, and whenever the cell metrics
// they were made for change.
class ClusterGlyphs {
public:
    // A shaped cluster: its runs placed from the cluster's origin on the baseline, fitted to its
    // slot, with their bounds there.
    struct Shaped {
        QList<QGlyphRun> runs;
        QList<QRectF> bounds;
    };

    // The metrics fits are made for: the cell size and the baseline's height above the cell's
    // lower edge.
    void setCellMetrics(QSizeF cellSize, double baseline);
    void clear();

    // The offset and scale that fit one glyph of `font` into `columnWidth` cells.
    GlyphSlotFit slotFit(const QRawFont& font, quint32 glyph, int columnWidth);
    // `text` shaped as a whole in `font` for a slot of `columnWidth` cells. A cluster shown as
    // emoji takes the colour emoji face; any other that would land in a colour face takes a text
    // face that has it, where one is installed.
    const Shaped& shaped(const QString& text, const QFont& font, int columnWidth);

    std::size_t shapedCount() const { return shaped_.size(); }

private:
    // The font by its description (family, size, style), which QFont compares and hashes
    // without making its text form.
    struct ShapedKey {
        QString text;
        QFont font;
        int columnWidth = 1;
        friend bool operator==(const ShapedKey& a, const ShapedKey& b)
        {
            return a.columnWidth == b.columnWidth && a.text == b.text && a.font == b.font;
        }
    };
    struct ShapedKeyHash {
        std::size_t operator()(const ShapedKey& key) const
        {
            return qHash(key.text) ^ qHash(key.font) << 1 ^ std::size_t(key.columnWidth);
        }
    };
    struct FitKey {
        QRawFont font;
        quint32 glyph = 0;
        int columnWidth = 1;
        friend bool operator==(const FitKey&, const FitKey&) = default;
    };
    struct FitKeyHash {
        std::size_t operator()(const FitKey& key) const
        {
            return qHash(key.font) ^ std::size_t(key.glyph) << 4 ^ std::size_t(key.columnWidth);
        }
    };

    Shaped shape(const QString& text, const QFont& font, int columnWidth);
    GlyphSlotFit measureFit(const QRawFont& font, quint32 glyph, int columnWidth) const;

    static constexpr std::size_t shapedLimit = 2048;
    static constexpr std::size_t fitLimit = 4096;
    QSizeF cellSize_;
    double baseline_ = 0;
    std::unordered_map<ShapedKey, Shaped, ShapedKeyHash> shaped_;
    std::unordered_map<FitKey, GlyphSlotFit, FitKeyHash> fits_;
};

} // namespace tervex
