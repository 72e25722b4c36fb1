#pragma once
// Reads the string values at the top level of an XML property list (a bundle's Info.plist).
// Values of other types are skipped; text that is not a property list gives an empty map.

#include <map>
#include <string>
#include <string_view>

namespace coreaudio::cf {

std::map<std::string, std::string> readInfoPlistStrings(std::string_view xml);

}  // namespace coreaudio::cf
