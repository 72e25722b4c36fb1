/*
 * Finds bundles in a folder and loads one from its Info.plist: the plist names the executable and
 * perhaps the factory, dlopen loads the one and dlsym looks up the other. open() hands back a
 * bundle only when each step worked, so create() has a factory to call. The factory itself is not
 * run here.
 */
#include "audioserver/host/PluginBundle.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/coreaudio/cf/InfoPlist.h"

namespace audioserver {

std::vector<std::string> PluginBundle::find(const std::string& folder) {
    std::vector<std::string> bundles;
    std::error_code ec;
    // With an error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_directory(ec) && entry.path().extension() == ".driver") bundles.push_back(entry.path().string());
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

std::unique_ptr<PluginBundle> PluginBundle::open(const std::string& bundlePath, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path root(bundlePath);
    std::ifstream plist(root / "Contents" / "Info.plist");
    if (!plist) {
        error = "no Contents/Info.plist in " + bundlePath;
        return nullptr;
    }
    std::stringstream xml;
    xml << plist.rdbuf();
    const auto keys = coreaudio::cf::readInfoPlistStrings(xml.str());
    const auto value = [&keys](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    const std::string executable = value("CFBundleExecutable");
    // The executable is a file name inside Contents/Linux: no path of the bundle's choosing.
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..") {
        error = "Info.plist of " + bundlePath + " names no valid CFBundleExecutable";
        return nullptr;
    }
    std::string factoryName = value("QuorraFactoryFunction");
    // For /a/Foo.driver the stem is Foo, so the default factory is FooEntryPoint.
    if (factoryName.empty()) factoryName = root.stem().string() + "EntryPoint";

    const fs::path library = root / "Contents" / "Linux" / executable;
    // RTLD_NOW makes an unresolved function fail here rather than in a later call; RTLD_LOCAL
    // keeps one plug-in's symbols from resolving another's.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load " + library.string() + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    void* symbol = ::dlsym(handle, factoryName.c_str());
    if (symbol == nullptr) {
        error = library.string() + " exports no " + factoryName;
        ::dlclose(handle);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on the library is not
    // closed again.
    std::unique_ptr<PluginBundle> bundle(new PluginBundle);
    bundle->path_ = bundlePath;
    bundle->identifier_ = value("CFBundleIdentifier");
    bundle->version_ = value("CFBundleShortVersionString");
    bundle->library_ = handle;
    bundle->factory_ = reinterpret_cast<aspl::FactoryFunction>(symbol);
    return bundle;
}

// The library stays loaded: a driver may keep threads and exit-time handlers in it.
PluginBundle::~PluginBundle() = default;

}  // namespace audioserver
