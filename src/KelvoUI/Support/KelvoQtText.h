#pragma once

#include <QString>

#include <string>

namespace kelvo {

// The models' UTF-8 text as the widgets show it.
inline QString qtText(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace kelvo
