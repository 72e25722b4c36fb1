// The built bundle as the audio server finds it: its folder, its Info.plist and icon, a shared
// object whose one exported symbol is the factory, and a driver that survives the process
// exiting while host threads still call into it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/aspl/PluginInterface.h"
#include "platform/coreaudio/Selectors.h"
#include "platform/coreaudio/cf/CFBundle.h"
#include "platform/coreaudio/cf/CFString.h"
#include "protocol/Names.h"
#include "tests/aspl/support/RecordingHost.h"

namespace {

const std::string kBundle = QUORRA_PLUGIN_BUNDLE_DIR;
const std::string kObject = kBundle + "/Contents/Linux/QuorraToneRT.so";
constexpr const char* kPluginType = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

aspl::FactoryFunction loadFactory(void*& handle) {
    handle = dlopen(kObject.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<aspl::FactoryFunction>(dlsym(handle, "QuorraToneRTEntryPoint"));
}

TEST(Bundle, FolderHoldsInfoPlistAndIcon) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(kBundle.c_str()),
                                                           static_cast<CFIndex>(kBundle.size()), true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr) << kBundle;
    EXPECT_STREQ(CFStringGetCStringPtr(CFBundleGetIdentifier(bundle), kCFStringEncodingUTF8), "com.quorratone.driver.rt");
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        auto value = static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, k));
        ASSERT_NE(value, nullptr) << key;
        EXPECT_GT(CFStringGetLength(value), 0) << key;
        CFRelease(k);
    }
    CFURLRef icon = CFBundleCopyResourceURL(bundle, CFSTR("icon_driver"), CFSTR("icns"), nullptr);
    EXPECT_NE(icon, nullptr);
    if (icon) CFRelease(icon);
    CFRelease(bundle);
    CFRelease(url);
}

TEST(Bundle, ExportsTheFactoryAndNothingOfItsInsides) {
    void* handle = nullptr;
    aspl::FactoryFunction factory = loadFactory(handle);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_NE(factory, nullptr);
    // The kit and the plug-in's own code stay inside: a second copy in the server would clash.
    for (const char* inside : {"_ZN6driver6plugin10EntryPointEPKc", "_ZNK4aspl6Driver12GetReferenceEv",
                               "_ZN4aspl6DeviceD2Ev", "_ZN2rt7ipcNameB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"})
        EXPECT_EQ(dlsym(handle, inside), nullptr) << inside;
}

// The server's view: wrong type nothing, right type one driver, whose device it can read.
TEST(Bundle, FactoryBuildsOnceForThePluginType) {
    void* handle = nullptr;
    aspl::FactoryFunction factory = loadFactory(handle);
    ASSERT_NE(factory, nullptr) << dlerror();
    EXPECT_EQ(factory("00000000-0000-0000-0000-000000000000"), nullptr);
    aspl::DriverInterface* driver = factory(kPluginType);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(factory(kPluginType), driver);
    EXPECT_EQ(factory("nope"), nullptr);

    // The driver lives until the process exits, so its host must too.
    static auto* host = new testsupport::RecordingHost;
    ASSERT_EQ(driver->Initialize(driver->self, host->interface()), 0);
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID device = 0;
    UInt32 size = 0;
    ASSERT_EQ(driver->GetPropertyData(driver->self, 1, 0, &devices, 0, nullptr, sizeof device, &size, &device), 0);
    const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
    CFStringRef text = nullptr;
    ASSERT_EQ(driver->GetPropertyData(driver->self, device, 0, &name, 0, nullptr, sizeof text, &size, &text), 0);
    EXPECT_STREQ(CFStringGetCStringPtr(text, kCFStringEncodingUTF8), "QuorraToneRT");
    CFRelease(text);
}

// Loads the driver, starts IO, leaves two threads calling in, and exits.
[[noreturn]] void exitWhileHostThreadsCall() {
    void* handle = nullptr;
    aspl::FactoryFunction factory = loadFactory(handle);
    if (factory == nullptr) std::_Exit(2);
    aspl::DriverInterface* driver = factory(kPluginType);
    if (driver == nullptr) std::_Exit(3);
    static auto* host = new testsupport::RecordingHost;
    driver->Initialize(driver->self, host->interface());
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID device = 0;
    UInt32 size = 0;
    driver->GetPropertyData(driver->self, 1, 0, &devices, 0, nullptr, sizeof device, &size, &device);
    if (driver->StartIO(driver->self, device, 1) != 0) std::_Exit(4);
    static std::atomic<int> answered{0};
    for (int i = 0; i < 2; ++i) {
        std::thread([driver, device, i] {
            const AudioObjectPropertyAddress latency{kAudioDevicePropertyLatency,
                                                     kAudioObjectPropertyScopeOutput, 0};
            for (;;) {
                OSStatus status = 0;
                if (i == 0) {
                    double sample = 0;
                    std::uint64_t hostTime = 0, seed = 0;
                    status = driver->GetZeroTimeStamp(driver->self, device, 1, &sample, &hostTime, &seed);
                } else {
                    UInt32 value = 0, written = 0;
                    status = driver->GetPropertyData(driver->self, device, 0, &latency, 0, nullptr, 4,
                                                     &written, &value);
                }
                if (status == 0) answered.fetch_add(1);
            }
        }).detach();
    }
    while (answered.load() < 100) std::this_thread::yield();
    std::exit(0);
}

// The process exits while two host threads keep calling into the driver: the driver's release
// at exit closes its table first, so they get errors instead of a destroyed device.
TEST(BundleExit, ProcessExitsCleanlyWhileHostThreadsCallIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileHostThreadsCall(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
