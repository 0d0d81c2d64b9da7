// Names of classes, fields, datasets and versions, and how failure
// descriptions show them.
#pragma once

#include <string>

namespace geodb {

// Letters, digits and underscores, starting with a letter or underscore, at
// most 64 characters.
bool IsValidName(const std::string& name);
// The name as shown in a failure description (shortened when absurdly long).
std::string Quoted(const std::string& name);
std::string Upper(const std::string& text);

}  // namespace geodb
