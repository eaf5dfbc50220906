#pragma once

// The guild panel built in-process (the component linked statically) and created through the
// host kit, for benchmarks that time what the panel does with a large catalogue. The host's
// configuration points "datapath" at a directory of the caller's and "zed_izezuriro" at nothing,
// so the updater that LoadCatalogue starts has no list to download.
//
// UI thread: the thread that constructs the object; every call below belongs to it.

#include <memory>
#include <string>

#include "host/HostKit.h"
#include "library/Component.h"

namespace vozbench {

class BenchPanel {
public:
    // dataPath ends with '/' and holds (or will hold) "Zivaruved.xml". False from Created() when
    // the kit refused the component or no panel was created.
    explicit BenchPanel(const std::string& dataPath) {
        vozhost::HostConfig config;
        config.Set("basesystem", "datapath", dataPath);
        config.Set("basesystem", "exepath", dataPath + "missing/");
        config.Set("basesystem", "zed_izezuriro", "");
        kit_ = std::make_unique<vozhost::HostKit>(config);
        auto* component = new CVozudevuzIredavizo();
        component->AddRef();
        component_ = component;
        std::string error;
        created_ = kit_->UseComponent(component, &error) && kit_->CreatePanel();
    }

    bool Created() const { return created_; }

    CDuduzuradEvozodUvodo& Panel() {
        return static_cast<CVozudevuzIredavizoSite*>(component_->GetUISite(0))->Panel();
    }
    vozhost::TreeModel& Tree() { return *kit_->Tree(); }

    // Back to the state before a load: no updater, an empty tree and an empty live catalogue.
    void Reset() {
        Panel().Updater().StopForLogout();
        Tree().DeleteChildItems(0, 0);
        CVemta& root = Panel().Document().Root();
        root.gameList.categories.RemoveAll();
        root.pingServers.RemoveAll();
        root.downServers.RemoveAll();
    }

private:
    std::unique_ptr<vozhost::HostKit> kit_;
    CVozudevuzIredavizo* component_ = nullptr;  // the kit holds the reference
    bool created_ = false;
};

}  // namespace vozbench
