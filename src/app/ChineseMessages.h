#pragma once

#include <QString>
#include <string>

namespace corvanta {

// The window's Chinese wording of an export failure that the writers reported (they speak
// English to the batch mode); a text it does not know is shown as it is.
QString chineseExportError(const std::string& error);

} // namespace corvanta
