#pragma once

// Reading a few attributes of a game list's tags in tests, on the list's own bytes (GBK texts
// stay as they are): no quote or angle bracket can be part of a GBK character.

#include <string>
#include <string_view>
#include <vector>

namespace voztest {

// The start tags of elements named name ("<Item ...>"), each from '<' to '>', in order.
inline std::vector<std::string> Tags(std::string_view list, std::string_view name) {
    std::vector<std::string> tags;
    const std::string open = "<" + std::string(name) + " ";
    for (std::size_t at = list.find(open); at != std::string_view::npos;
         at = list.find(open, at + 1)) {
        const std::size_t end = list.find('>', at);
        if (end == std::string_view::npos) {
            break;
        }
        tags.emplace_back(list.substr(at, end - at + 1));
    }
    return tags;
}

// The value of a tag's attribute (double quotes); empty when it has none.
inline std::string Attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    return std::string(tag.substr(start, tag.find('"', start) - start));
}

}  // namespace voztest
