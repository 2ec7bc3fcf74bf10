#pragma once

#include <QFont>

#include <cstdint>
#include <optional>

namespace tervex {

// The four faces a terminal view draws text in, all derived from one font of one size. A set is
// never changed: a new font means a new set.
struct FontSet {
    // The fixed-pitch system font at the application's font size, regular weight; read afresh
    // each time so that it follows the system setting.
    static QFont defaultFont();

    // `fontSize` is accepted for callers of the original form; every face keeps the size of `font`.
    explicit FontSet(const QFont& font, std::optional<double> fontSize = std::nullopt);

    // The underline offset from the baseline of `normal`, negative below it, and its thickness;
    // the same for every face.
    double underlinePosition() const;
    double underlineThickness() const;

    QFont normal;
    QFont bold;
    QFont italic;
    QFont boldItalic;
    // Unique for the life of the process, so that caches keyed by it never mistake a new set for
    // a freed one.
    std::uint64_t identity;
};

} // namespace tervex
