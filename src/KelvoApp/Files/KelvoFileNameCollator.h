#pragma once

#include <QCollator>

namespace kelvo {

// Names as a file manager sorts them: case aside, runs of digits by value, in the user's
// locale.
QCollator makeKelvoFileNameCollator();
// One such collator for the main thread (QCollator sets itself up on first use, so one
// instance never serves two threads).
const QCollator& kelvoFileNameCollator();

} // namespace kelvo
