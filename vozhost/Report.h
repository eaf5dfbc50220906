#pragma once

// The report of `vozhost --headless`, as text or as one JSON object, written straight to its
// output as it is gathered: the panel's tree while the panel is still there, walked rather than
// copied (a catalogue's tree can hold hundreds of thousands of items), then the host commands,
// the message boxes and the component's trace events once the component has been released.
//
// JSON: {"tree": [...], "commands": [{"target", "command", "argument"}...],
// "messageBoxes": [{"text", "caption"}...], "trace": [events...]}, laid out as nlohmann's dump(2)
// lays it out, followed by a line break. Text: the sections "tree:", "commands:",
// "message boxes:" and "trace:", an entry per indented line ("(none)" for an empty section).
// Every outside text in the text report goes through PrintableText, so no label, address or
// trace field can break a line or forge one.
//
// UI thread of the kit (the tree is walked on it). Call Tree at most once, then Records once.

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "host/HostKit.h"
#include "host/TreeModel.h"

namespace vozhost {

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    // The tree section; tree null: an empty tree.
    void Tree(const TreeModel* tree);
    // The remaining sections; an empty tree first when Tree was not called. Flushes out.
    void Records(const std::vector<HostCommandRecord>& commands,
                 const std::vector<MessageBoxRecord>& messageBoxes,
                 const std::vector<nlohmann::ordered_json>& trace);

protected:
    virtual void WriteTree(const TreeModel* tree) = 0;
    virtual void WriteRecords(const std::vector<HostCommandRecord>& commands,
                              const std::vector<MessageBoxRecord>& messageBoxes,
                              const std::vector<nlohmann::ordered_json>& trace) = 0;

private:
    bool treeWritten_ = false;
};

enum class ReportFormat { kText, kJson };

std::unique_ptr<ReportWriter> MakeReportWriter(ReportFormat format, std::ostream& out);

}  // namespace vozhost
