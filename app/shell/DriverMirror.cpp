// The application delegate's side of the plug-in's installation: its mirror of the status and
// the layout of the alerts the driver actions show.

#include "app/shell/AppDelegate.h"

namespace shell {

void AppDelegate::updateDriverStatus() {
    auto& driver = seams_.driver;
    driver.updateDriverStatus();
    driverStatus = driver.driverStatus();
    installedDriverVersion = driver.installedDriverVersion();
    bundledDriverVersion = driver.bundledDriverVersion();
    installedDriverBuild = driver.installedDriverBuild();
    bundledDriverBuild = driver.bundledDriverBuild();
}

platform::app::CenteredAlert AppDelegate::createCenteredAlertWithTitle(const std::string& title,
                                                                       const std::string& message,
                                                                       std::optional<platform::app::AlertIcon> icon) const {
    platform::app::CenteredAlert alert;
    alert.title = title;
    alert.message = message;
    alert.icon = icon.value_or(platform::app::AlertIcon{});  // an empty symbol: the application's icon
    return alert;
}

}  // namespace shell
