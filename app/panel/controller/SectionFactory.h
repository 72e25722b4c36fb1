#pragma once
// The one place where the panel's sections are chosen: the program and the gallery both build
// their panel with this factory. A section without a maker here is absent from the panel.

#include "app/panel/controller/PanelSections.h"

namespace shell {
class AppDelegate;
}

namespace panel {

PanelSectionFactory makePanelSectionFactory(shell::AppDelegate& delegate);

}  // namespace panel
