/*
 * Checks that vozhost::JsonStream, fed a document piece by piece through
 * BeginObject/Key/String/Value/EndObject, produces exactly the text of nlohmann's dump with an
 * indent of 2. The recursive Stream helper drives the writer, handing containers below a chosen
 * depth to Value whole. Other checks cover writing to the ostream before Flush once kFlushBytes
 * worth of text has gathered, and replacing invalid UTF-8 the way dump does with
 * error_handler_t::replace.
 */
#include "host/JsonStream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Writes value through the stream piece by piece: containers opened and closed, strings through
// String, other scalars through Value; containers from depth `whole` on go through Value whole.
void Stream(const Json& value, vozhost::JsonStream& json, int depth, int whole) {
    // With whole = 0 the entire document goes through one Value call; with whole = 100 every
    // container is opened and closed piece by piece.
    if (value.is_structured() && depth >= whole) {
        json.Value(value);
    } else if (value.is_object()) {
        json.BeginObject();
        for (const auto& [key, member] : value.items()) {
            json.Key(key);
            Stream(member, json, depth + 1, whole);
        }
        json.EndObject();
    } else if (value.is_array()) {
        json.BeginArray();
        for (const Json& element : value) {
            Stream(element, json, depth + 1, whole);
        }
        json.EndArray();
    } else if (value.is_string()) {
        json.String(value.get_ref<const std::string&>());
    } else {
        json.Value(value);
    }
}

TEST(JsonStream, LaysOutEveryDocumentExactlyAsDumpDoes) {
    const Json documents[] = {
        Json::object(),
        Json::array(),
        "top-level string",
        42,
        Json::parse(R"({"tree": [], "commands": [], "messageBoxes": [], "trace": []})"),
        Json::parse(R"([[], {}, [[]], [{}], {"a": {}}, {"a": []}])"),
        Json::parse(R"({"tree": [{"label": "TOP 10", "data": 1, "image": 5, "button": true,
                        "children": [{"label": "x", "data": 4294967295, "image": -1,
                                      "selected": false, "children": []}]}],
                        "trace": [{"event": "download", "ms": 12, "ratio": 0.5, "n": null,
                                   "nested": {"list": [1, [2, {"k": "v"}]]}}]})"),
        {{"escapes", "quote \" backslash \\ CR \r LF \n tab \t NUL " + std::string(1, '\0') +
                         " U+001F \x1f DEL \x7f"},
         {"\xE9\x94\xAE \"key\"", "\xE6\xB8\xB8\xE6\x88\x8F"}},
    };
    for (const Json& document : documents) {
        const std::string expected =
            document.dump(2, ' ', false, Json::error_handler_t::replace);
        SCOPED_TRACE(expected);
        // Each document is written at several depths, mixing piecewise and whole containers at
        // each nesting level.
        for (int whole : {0, 1, 2, 3, 100}) {
            std::ostringstream out;
            vozhost::JsonStream json(out);
            Stream(document, json, 0, whole);
            json.Flush();
            EXPECT_EQ(out.str(), expected) << "whole from depth " << whole;
        }
    }
}

TEST(JsonStream, HandsTheTextToTheStreamAsItGoesAcrossBufferBoundaries) {
    // Entries of varying length, so that the buffer fills up in the middle of tokens.
    constexpr int kEntries = 3000;  // about 150 bytes each, laid out: several buffers
    Json document = Json::array();
    for (int i = 0; i < kEntries; ++i) {
        // The labels are i % 97 characters long, so entry sizes vary and buffer boundaries fall
        // inside tokens.
        document.push_back({{"label", std::string(static_cast<std::size_t>(i % 97), 'x')},
                            {"data", i},
                            {"children", Json::array({Json::object(), i})}});
    }
    std::ostringstream out;
    vozhost::JsonStream json(out);
    Stream(document, json, 0, 2);
    const std::size_t before = out.str().size();
    // More than two buffers' worth of text reached the stream before Flush, so JsonStream hands
    // text on as it goes rather than holding the whole document.
    EXPECT_GT(before, 2 * vozhost::JsonStream::kFlushBytes) << "written while it was gathered";
    json.Flush();
    EXPECT_EQ(out.str(), document.dump(2));
}

TEST(JsonStream, ReplacesInvalidUtf8AsDumpDoes) {
    // Built by hand: a string value holding bytes that are not UTF-8 cannot come from a parse.
    const std::string bad = "x\xFFy\xE6\x96";
    std::ostringstream out;
    vozhost::JsonStream json(out);
    json.BeginObject();
    json.Key("text");
    json.String(bad);
    json.Key("event");
    json.Value(Json{{"url", bad}});
    json.EndObject();
    json.Flush();
    const Json expected = {{"text", bad}, {"event", {{"url", bad}}}};
    EXPECT_EQ(out.str(), expected.dump(2, ' ', false, Json::error_handler_t::replace));
    // The cut-off two-byte tail at the end becomes a single replacement sequence, and the lone
    // 0xFF becomes another.
    EXPECT_EQ(Json::parse(out.str()).at("text"), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
