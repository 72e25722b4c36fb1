#include "app/panel/controller/SectionFactory.h"

namespace panel {

PanelSectionFactory makePanelSectionFactory(shell::AppDelegate&) {
    // The sections join here as their folders are added to the build.
    return PanelSectionFactory{};
}

}  // namespace panel
