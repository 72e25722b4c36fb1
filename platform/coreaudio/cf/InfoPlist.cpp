/*
 * Pulls string values out of property-list markup with a small forward-only scanner instead of a
 * full XML parser. readInfoPlistStrings expects plist, then dict, then alternating key and value
 * elements, and drives the scanner through them. nextTag leaves the cursor just behind a tag,
 * which is where textUntilClose and skipElement must start, so they have to follow directly after
 * the opening tag they belong to.
 */
#include "platform/coreaudio/cf/InfoPlist.h"

#include <optional>

namespace coreaudio::cf {
namespace {

// One pass, and decoded text is not scanned again: "&amp;lt;" gives "&lt;", not "<". Unknown
// entities stay as written.
std::string decodeEntities(std::string_view s) {
    static constexpr struct {
        std::string_view entity;
        char ch;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool matched = false;
        if (s[i] == '&')
            for (const auto& e : kEntities)
                if (s.substr(i, e.entity.size()) == e.entity) {
                    out += e.ch;
                    i += e.entity.size();
                    matched = true;
                    break;
                }
        if (!matched) out += s[i++];
    }
    return out;
}

// A cursor over the markup: tags and the text between them.
class Scanner {
public:
    // Keeps a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    struct Tag {
        std::string name;  // without '<', '/', attributes
        bool closing = false;
        bool selfClosing = false;
    };

    // The next element tag, skipping declarations, comments and processing instructions.
    std::optional<Tag> nextTag() {
        while (true) {
            const auto open = text_.find('<', pos_);
            if (open == std::string_view::npos) return std::nullopt;
            // Tested before the search for '>', because a comment may contain that character.
            if (text_.substr(open, 4) == "<!--") {
                const auto end = text_.find("-->", open + 4);
                if (end == std::string_view::npos) return std::nullopt;
                pos_ = end + 3;
                continue;
            }
            const auto close = text_.find('>', open);
            if (close == std::string_view::npos) return std::nullopt;
            lastTextStart_ = close + 1;
            tagStart_ = open;
            pos_ = close + 1;
            std::string_view body = text_.substr(open + 1, close - open - 1);
            // The cursor has already moved on, so the XML declaration and the DOCTYPE are passed
            // over.
            if (!body.empty() && (body.front() == '?' || body.front() == '!')) continue;
            Tag tag;
            if (!body.empty() && body.front() == '/') {
                tag.closing = true;
                body.remove_prefix(1);
            }
            if (!body.empty() && body.back() == '/') {
                tag.selfClosing = true;
                body.remove_suffix(1);
            }
            const auto space = body.find_first_of(" \t\r\n");
            // Without a space substr takes the whole body; plist version="1.0" gives "plist".
            tag.name = std::string(body.substr(0, space));
            return tag;
        }
    }

    // Text up to the closing tag of `name`, which it consumes.
    std::optional<std::string> textUntilClose(const std::string& name) {
        const std::string closeTag = "</" + name + ">";
        // A plain text search, so anything up to the closing tag becomes the value.
        const auto end = text_.find(closeTag, pos_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value = decodeEntities(text_.substr(pos_, end - pos_));
        pos_ = end + closeTag.size();
        return value;
    }

    // Skips the element whose opening tag was just read.
    bool skipElement(const Tag& open) {
        if (open.selfClosing) return true;
        int depth = 1;
        while (depth > 0) {
            auto tag = nextTag();
            if (!tag) return false;
            if (tag->selfClosing) continue;
            // Only tags of the same name count: a dict inside a dict goes 1, 2, 1, 0, while a key
            // inside it leaves the depth alone.
            if (tag->name == open.name) depth += tag->closing ? -1 : 1;
        }
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lastTextStart_ = 0;
    std::size_t tagStart_ = 0;
};

}  // namespace

std::map<std::string, std::string> readInfoPlistStrings(std::string_view xml) {
    std::map<std::string, std::string> values;
    Scanner scan(xml);
    auto tag = scan.nextTag();
    if (!tag || tag->name != "plist" || tag->closing) return {};
    tag = scan.nextTag();
    if (!tag || tag->name != "dict" || tag->closing || tag->selfClosing) return {};
    while (true) {
        auto keyTag = scan.nextTag();
        // The end of the markup also stops here and keeps what was read; a failure inside a pair
        // returns nothing.
        if (!keyTag || keyTag->closing) break;  // </dict> ends the top level
        if (keyTag->name != "key" || keyTag->selfClosing) return {};
        auto key = scan.textUntilClose("key");
        if (!key) return {};
        auto valueTag = scan.nextTag();
        if (!valueTag || valueTag->closing) return {};
        if (valueTag->name == "string") {
            if (valueTag->selfClosing) {
                // There is no closing tag to search for. The entry is still stored, so an empty
                // value differs from a missing key; a repeated key keeps its last value.
                values[*key] = "";
                continue;
            }
            auto value = scan.textUntilClose("string");
            if (!value) return {};
            values[*key] = *value;
        } else if (!scan.skipElement(*valueTag)) {
            return {};
        }
    }
    return values;
}

}  // namespace coreaudio::cf
