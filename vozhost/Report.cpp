#include "vozhost/Report.h"

#include <string>

#include "host/JsonStream.h"
#include "host/PrintableText.h"

namespace vozhost {
namespace {

class JsonReport final : public ReportWriter {
public:
    explicit JsonReport(std::ostream& out) : out_(out), json_(out) {}

    void Tree(const TreeModel* tree) override {
        json_.BeginObject();
        json_.Key("tree");
        WriteTreeJson(tree, json_);
        treeWritten_ = true;
    }

    void Records(const std::vector<HostCommandRecord>& commands,
                 const std::vector<MessageBoxRecord>& messageBoxes,
                 const std::vector<nlohmann::ordered_json>& trace) override {
        if (!treeWritten_) {
            Tree(nullptr);
        }
        json_.Key("commands");
        json_.BeginArray();
        for (const HostCommandRecord& command : commands) {
            json_.BeginObject();
            Member("target", command.target);
            Member("command", command.command);
            Member("argument", command.argument);
            json_.EndObject();
        }
        json_.EndArray();
        json_.Key("messageBoxes");
        json_.BeginArray();
        for (const MessageBoxRecord& box : messageBoxes) {
            json_.BeginObject();
            Member("text", box.text);
            Member("caption", box.caption);
            json_.EndObject();
        }
        json_.EndArray();
        json_.Key("trace");
        json_.BeginArray();
        for (const nlohmann::ordered_json& event : trace) {
            json_.Value(event);
        }
        json_.EndArray();
        json_.EndObject();
        json_.Flush();
        out_ << '\n';
        out_.flush();
    }

private:
    void Member(const char* key, const std::string& text) {
        json_.Key(key);
        json_.String(text);
    }

    std::ostream& out_;
    JsonStream json_;
    bool treeWritten_ = false;
};

class TextReport final : public ReportWriter {
public:
    explicit TextReport(std::ostream& out) : out_(out) {}

    void Tree(const TreeModel* tree) override {
        out_ << "tree:\n";
        EndSection(WriteTreeText(tree, out_, 1));
        treeWritten_ = true;
    }

    void Records(const std::vector<HostCommandRecord>& commands,
                 const std::vector<MessageBoxRecord>& messageBoxes,
                 const std::vector<nlohmann::ordered_json>& trace) override {
        if (!treeWritten_) {
            Tree(nullptr);
        }
        out_ << "commands:\n";
        for (const HostCommandRecord& c : commands) {
            Line(c.target + ' ' + c.command + ' ' + c.argument);
        }
        EndSection(commands.size());
        out_ << "message boxes:\n";
        for (const MessageBoxRecord& box : messageBoxes) {
            Line(box.caption + (box.caption.empty() ? "" : ": ") + box.text);
        }
        EndSection(messageBoxes.size());
        out_ << "trace:\n";
        for (const nlohmann::ordered_json& event : trace) {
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
    bool treeWritten_ = false;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeReportWriter(ReportFormat format, std::ostream& out) {
    if (format == ReportFormat::kJson) {
        return std::make_unique<JsonReport>(out);
    }
    return std::make_unique<TextReport>(out);
}

}  // namespace vozhost
