#pragma once

// Writes one JSON document to a stream piece by piece, laid out exactly as nlohmann's
// dump(2) lays out the same value (two-blank indentation, "key": value, "[]" and "{}" for empty
// containers), so that a report of a large tree goes straight to its output without a document
// of it being built first. Scalars and whole values go through nlohmann's own serializer, so
// strings are escaped as dump escapes them, and invalid UTF-8 is replaced by U+FFFD as dump's
// error_handler_t::replace does.
//
// The text is gathered in a buffer of about kFlushBytes and handed to the stream a buffer at a
// time, since a stream write per token costs more than the token itself; the rest goes out with
// Flush() or the destructor.
//
// The caller keeps the structure well-formed: Key only directly inside an object and before
// each of its values, every Begin closed by the matching End. A failed stream is not reported
// here; the caller looks at the stream.
//
// Not thread-safe: one thread writes a document.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vozhost {

class JsonStream {
public:
    // How much text is gathered before it is written to the stream.
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    explicit JsonStream(std::ostream& out);
    ~JsonStream();  // Flush()
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Key(std::string_view key);
    // A string value; written without copying the text into a JSON value.
    void String(std::string_view text);
    // Any value (a number, true/false, or an object or array written whole at this depth).
    void Value(const nlohmann::ordered_json& value);
    // Key and String, and Key and Value.
    void StringMember(std::string_view key, std::string_view text);
    void Member(std::string_view key, const nlohmann::ordered_json& value);
    // Writes what has been gathered to the stream (the stream itself is not flushed).
    void Flush();

private:
    struct Level {
        bool object = false;
        bool empty = true;
    };

    // The separator, line break and indentation before an array element, or nothing after a
    // key or at the top.
    void BeforeValue();
    void NewMember();
    void Indent(std::size_t depth);
    void Close(char bracket);
    void WriteString(std::string_view text);
    void FlushWhenFull();

    std::ostream& out_;
    std::string buffer_;  // the serializer writes here too
    nlohmann::detail::serializer<nlohmann::ordered_json> serializer_;
    nlohmann::ordered_json scratch_;  // holds each string written; its buffer is reused
    std::string blanks_;              // indentation, grown to the deepest level so far
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

}  // namespace vozhost
