#pragma once
// The class labels of recognition templates are GBK byte strings.

#include <string>
#include <string_view>

namespace tsl {

// GBK → UTF-8; bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// UTF-8 → GBK; empty when a character has no GBK form.
std::string Utf8ToGbk(std::string_view utf8);

} // namespace tsl
