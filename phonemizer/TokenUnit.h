#pragma once

#include "MToken.h"

#include <variant>
#include <vector>

// What the converter walks: a token resolved by itself, or a group of two or more pieces of one
// written word that touch without whitespace.
using TokenGroup = std::vector<MTokenPtr>;
using TokenUnit = std::variant<MTokenPtr, TokenGroup>;
