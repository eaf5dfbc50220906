/*
 * Writes one JSON document token by token into buffer_ and hands it to the stream when the buffer
 * fills. levels_ tracks the open containers and whether each has members yet, which decides
 * between "\n" and ",\n". afterKey_ keeps a value on its key's line. nlohmann's serializer appends
 * into the same buffer_ for scalars, whole values and strings that need escaping.
 */
#include "host/JsonStream.h"

#include <algorithm>
#include <string>

namespace vozhost {
namespace {

// The indentation dump(2) uses, per level.
constexpr unsigned kIndentStep = 2;

}  // namespace

// buffer_ is declared before serializer_, so it exists when the serializer binds to it. scratch_
// starts as a string so that get_ref<std::string&> is valid.
JsonStream::JsonStream(std::ostream& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char>(buffer_), ' ',
                  nlohmann::ordered_json::error_handler_t::replace),
      scratch_(std::string()) {
    // A quarter more than the threshold is reserved, because a flush happens only after a token
    // has crossed it.
    buffer_.reserve(kFlushBytes + kFlushBytes / 4);
}

JsonStream::~JsonStream() {
    Flush();
}

void JsonStream::Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void JsonStream::FlushWhenFull() {
    if (buffer_.size() >= kFlushBytes) {
        Flush();
    }
}

void JsonStream::Indent(std::size_t depth) {
    const std::size_t width = depth * kIndentStep;
    if (blanks_.size() < width) {
        blanks_.resize(width, ' ');
    }
    // blanks_ only grows, and just the first width characters are appended.
    buffer_.append(blanks_, 0, width);
}

void JsonStream::NewMember() {
    if (levels_.empty()) {
        return;
    }
    Level& level = levels_.back();
    // The first member of a container gets only a line break; each later one gets a comma first.
    buffer_ += level.empty ? "\n" : ",\n";
    level.empty = false;
    Indent(levels_.size());
}

void JsonStream::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    NewMember();
}

void JsonStream::BeginObject() {
    BeforeValue();
    buffer_ += '{';
    levels_.push_back({true, true});
}

void JsonStream::BeginArray() {
    BeforeValue();
    buffer_ += '[';
    levels_.push_back({false, true});
}

void JsonStream::Close(char bracket) {
    // A container with no members closes right after its opening bracket, giving "{}" or "[]".
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) {
        buffer_ += '\n';
        Indent(levels_.size());
    }
    buffer_ += bracket;
    FlushWhenFull();
}

void JsonStream::EndObject() {
    Close('}');
}

void JsonStream::EndArray() {
    Close(']');
}

void JsonStream::Key(std::string_view key) {
    NewMember();
    WriteString(key);
    buffer_ += ": ";
    afterKey_ = true;
}

void JsonStream::String(std::string_view text) {
    BeforeValue();
    WriteString(text);
    FlushWhenFull();
}

void JsonStream::Value(const nlohmann::ordered_json& value) {
    BeforeValue();
    serializer_.dump(value, true, false, kIndentStep,
                     static_cast<unsigned>(levels_.size() * kIndentStep));
    FlushWhenFull();
}

void JsonStream::StringMember(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
}

void JsonStream::Member(std::string_view key, const nlohmann::ordered_json& value) {
    Key(key);
    Value(value);
}

void JsonStream::WriteString(std::string_view text) {
    // Member names and most values are printable ASCII, which dump writes as it is.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Control characters, quotes, backslashes and any byte outside 0x20–0x7E go through the
        // serializer to be escaped.
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        buffer_ += '"';
        buffer_ += text;
        buffer_ += '"';
        return;
    }
    // Assigning into the held string reuses its storage.
    scratch_.get_ref<std::string&>().assign(text);
    serializer_.dump(scratch_, true, false, kIndentStep);
}

}  // namespace vozhost
