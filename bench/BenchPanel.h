#pragma once

// The guild panel built in-process (the component linked statically) and created through the
// host kit, for benchmarks that time what the panel does with a large catalogue. The host's
// configuration points "datapath" at a directory of the caller's and "zed_izezuriro" at nothing,
// so the updater that LoadCatalogue starts has no list to download.
//
// UI thread: the thread that constructs the object; every call below belongs to it.

#include <memory>
#include <string>

#include "library/Component.h"
#include "host/HostKit.h"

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
        m_kit = std::make_unique<vozhost::HostKit>(config);
        auto* component = new CVozudevuzIredavizo();
        component->AddRef();
        m_component = component;
        std::string error;
        m_created = m_kit->UseComponent(component, &error) && m_kit->CreatePanel();
    }

    bool Created() const { return m_created; }

    CDuduzuradEvozodUvodo& Panel() {
        return static_cast<CVozudevuzIredavizoSite*>(m_component->GetUISite(0))->Panel();
    }
    vozhost::TreeModel& Tree() { return *m_kit->Tree(); }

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
    std::unique_ptr<vozhost::HostKit> m_kit;
    CVozudevuzIredavizo* m_component = nullptr;  // the kit holds the reference
    bool m_created = false;
};

}  // namespace vozbench
