#pragma once

// A panel built in-process (the component statically linked) and driven through the host kit,
// so tests can act as the host and the user and still reach the panel's state and the bus.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "component/ComUIMgr.h"
#include "library/Component.h"
#include "host/HostKit.h"
#include "support/Files.h"
#include "support/TempFiles.h"

namespace voztest {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { dataDir_ = std::make_unique<TempDirectory>(); }

    void TearDown() override { kit_.reset(); }

    std::string DataPath() const { return dataDir_->Path() + "/"; }

    // Writes the local catalogue "Zivaruved.xml" into the data directory.
    void WriteCatalogue(const std::string& xml) {
        WriteBytes(DataPath() + "Zivaruved.xml", xml);
    }

    // Starts the kit with a component of our own making and creates the panel.
    void StartPanel(bool createPanel = true) {
        vozhost::HostConfig config;
        config.Set("basesystem", "datapath", DataPath());
        config.Set("basesystem", "exepath", DataPath() + "missing/");
        config.Set("basesystem", "userid", "10001");
        kit_ = std::make_unique<vozhost::HostKit>(config);
        auto* component = new CVozudevuzIredavizo(std::chrono::milliseconds(50));
        component->AddRef();
        component_ = component;
        std::string error;
        ASSERT_TRUE(kit_->UseComponent(component, &error)) << error;
        if (createPanel) {
            ASSERT_TRUE(kit_->CreatePanel());
        }
    }

    void Login() { kit_->SendHostMessage("loginsystem", "loginsuccess"); }

    CDuduzuradEvozodUvodo& Panel() {
        return static_cast<CVozudevuzIredavizoSite*>(component_->GetUISite(0))->Panel();
    }
    vozhost::TreeModel& Tree() { return *kit_->Tree(); }
    IDialogEvent* Event() { return kit_->Panel()->Event(); }
    CMessagePublisher& Bus() { return CComUIMgr::Instance().publisher; }

    std::unique_ptr<TempDirectory> dataDir_;
    std::unique_ptr<vozhost::HostKit> kit_;
    CVozudevuzIredavizo* component_ = nullptr;
};

}  // namespace voztest
