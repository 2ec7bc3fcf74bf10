#pragma once

#include <QString>

namespace tervex {

// Whether a local file may go to the desktop's default application: a regular file nobody may
// execute whose type, by its name and by its content alike, is a document (text, image, PDF,
// office document, audio or video). A default application for any other type may run it: a
// Java launcher runs a jar whatever its mode, an installer installs a package.
bool isOpenableDocument(const QString& path);

} // namespace tervex
