#pragma once
// Text for the terminal and for JSON Lines. Names come from the volume being
// examined, so control characters are escaped rather than sent to a terminal.

#include <cstdint>
#include <string>

namespace tarnwick::cli {

std::string printable(const std::u16string& text);
std::string jsonString(const std::u16string& text);
std::string jsonLine(const std::u16string& file, const std::u16string& stream, std::int64_t size);

} // namespace tarnwick::cli
