/*
 * Holds the two ReportWriter implementations, JSON and text, one of which MakeReportWriter picks.
 * The base class's Tree and Records fix the order of sections: Records writes an empty tree first
 * when Tree never ran, so every report has all four sections. The JSON writer opens its object in
 * WriteTree and closes it in WriteRecords, so the output is a complete object only after Records.
 * Both writers stream straight to the given ostream and keep no copies of the data.
 */
#include "vozhost/Report.h"

#include <string>

#include "host/JsonStream.h"
#include "host/PrintableText.h"

namespace vozhost {
namespace {

// The single JSON object spans both calls, with keys in the order tree, commands, messageBoxes,
// trace.
class JsonReport final : public ReportWriter {
public:
    // out_ is kept beside the JsonStream only for the closing line break and flush.
    explicit JsonReport(std::ostream& out) : out_(out), json_(out) {}

    void WriteTree(const TreeModel* tree) override {
        json_.BeginObject();
        json_.Key("tree");
        WriteTreeJson(tree, json_);
    }

    void WriteRecords(const std::vector<HostCommandRecord>& commands,
                      const std::vector<MessageBoxRecord>& messageBoxes,
                      const std::vector<nlohmann::ordered_json>& trace) override {
        Array("commands", commands, [this](const HostCommandRecord& command) {
            json_.BeginObject();
            json_.StringMember("target", command.target);
            json_.StringMember("command", command.command);
            json_.StringMember("argument", command.argument);
            json_.EndObject();
        });
        Array("messageBoxes", messageBoxes, [this](const MessageBoxRecord& box) {
            json_.BeginObject();
            json_.StringMember("text", box.text);
            json_.StringMember("caption", box.caption);
            json_.EndObject();
        });
        // Trace events are already JSON values and are written whole, unlike the records, which
        // are built member by member.
        Array("trace", trace, [this](const nlohmann::ordered_json& event) { json_.Value(event); });
        json_.EndObject();
        // Flush comes first so the line break lands after everything the JsonStream has written.
        json_.Flush();
        out_ << '\n';
        out_.flush();
    }

private:
    // A member holding an array of records, each written by write.
    template <typename Record, typename Write>
    void Array(const char* key, const std::vector<Record>& records, const Write& write) {
        json_.Key(key);
        json_.BeginArray();
        for (const Record& record : records) {
            write(record);
        }
        json_.EndArray();
    }

    std::ostream& out_;
    JsonStream json_;
};

class TextReport final : public ReportWriter {
public:
    explicit TextReport(std::ostream& out) : out_(out) {}

    void WriteTree(const TreeModel* tree) override {
        out_ << "tree:\n";
        // The result of WriteTreeText is used as the entry count, so an empty or null tree prints
        // "(none)".
        EndSection(WriteTreeText(tree, out_, 1));
    }

    void WriteRecords(const std::vector<HostCommandRecord>& commands,
                      const std::vector<MessageBoxRecord>& messageBoxes,
                      const std::vector<nlohmann::ordered_json>& trace) override {
        out_ << "commands:\n";
        for (const HostCommandRecord& c : commands) {
            // Fields are joined with single blanks; an empty argument leaves a trailing blank.
            Line(c.target + ' ' + c.command + ' ' + c.argument);
        }
        EndSection(commands.size());
        out_ << "message boxes:\n";
        for (const MessageBoxRecord& box : messageBoxes) {
            // Without a caption the ": " is dropped too: "Error: failed" versus "failed".
            Line(box.caption + (box.caption.empty() ? "" : ": ") + box.text);
        }
        EndSection(messageBoxes.size());
        out_ << "trace:\n";
        for (const nlohmann::ordered_json& event : trace) {
            // dump(-1) gives one compact line. The replace handler substitutes invalid UTF-8
            // instead of throwing, so a malformed trace string cannot abort the report.
            Line(event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
        EndSection(trace.size());
        out_.flush();
    }

private:
    void Line(const std::string& text) { out_ << "    " << PrintableText(text) << '\n'; }
    void EndSection(std::size_t entries) {
        if (entries == 0) {
            out_ << "    (none)\n";
        }
    }

    std::ostream& out_;
};

}  // namespace

void ReportWriter::Tree(const TreeModel* tree) {
    WriteTree(tree);
    // Set after writing, so Records knows not to add the empty tree.
    treeWritten_ = true;
}

void ReportWriter::Records(const std::vector<HostCommandRecord>& commands,
                           const std::vector<MessageBoxRecord>& messageBoxes,
                           const std::vector<nlohmann::ordered_json>& trace) {
    // Guarantees the tree section precedes the records, which the JSON writer also needs to open
    // its object.
    if (!treeWritten_) {
        Tree(nullptr);
    }
    WriteRecords(commands, messageBoxes, trace);
}

std::unique_ptr<ReportWriter> MakeReportWriter(ReportFormat format, std::ostream& out) {
    // Any format other than kJson yields the text writer.
    if (format == ReportFormat::kJson) {
        return std::make_unique<JsonReport>(out);
    }
    return std::make_unique<TextReport>(out);
}

}  // namespace vozhost
