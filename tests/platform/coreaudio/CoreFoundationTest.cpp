// The CF-like layer: strings (UTF-8 in and out, UTF-16 lengths), references, URLs, bundles
// found by identifier, and the Info.plist reader behind them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/coreaudio/CoreFoundation.h"
#include "platform/coreaudio/cf/InfoPlist.h"
#include "tests/support/ScratchDir.h"

namespace {

// Sizes the buffer for the longest possible encoding plus the terminator, then cuts it at the
// first NUL. A failed conversion gives a marker text, so the comparison in the test fails readably
// instead of crashing.
std::string utf8(CFStringRef s) {
    std::string out(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1, '\0');
    if (!CFStringGetCString(s, out.data(), static_cast<CFIndex>(out.size()), kCFStringEncodingUTF8)) return "<failed>";
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

TEST(CFString, RoundTripsUtf8AndCountsUtf16Units) {
    const char* text = "Caf\xC3\xA9 \xF0\x9F\x8E\xA7";  // "Café 🎧": 6 code points, 7 UTF-16 units
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    // "Café " takes 5 units, and the headphone lies beyond U+FFFF, so it takes a surrogate pair: 5
    // + 2.
    EXPECT_EQ(CFStringGetLength(s), 7);
    EXPECT_EQ(utf8(s), text);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    CFRelease(s);
}

TEST(CFString, RefusesBytesThatAreNotValidUtf8) {
    // In turn: a lead byte with nothing after it, an overlong form of '/', the surrogate U+D800,
    // U+110000 just past the last code point, and a byte that never occurs in UTF-8.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr) << bad;
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    // The bytes are valid UTF-8, but they are declared as ASCII, which ends at 0x7F.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingASCII), nullptr);
    // The text is harmless; the unknown encoding number makes this fail.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "x", 0x1234), nullptr);
}

TEST(CFString, ConversionIntoTooSmallABufferFailsAndWritesNothing) {
    CFStringRef s = CFStringCreateWithCString(nullptr, "Speakers", kCFStringEncodingUTF8);
    // The old content shows whether a part of "Speakers" was copied before the lack of room was
    // noticed.
    char buffer[8] = "intact";
    EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));  // needs 9 with the NUL
    EXPECT_STREQ(buffer, "intact");
    char room[9];
    EXPECT_TRUE(CFStringGetCString(s, room, sizeof room, kCFStringEncodingUTF8));
    EXPECT_STREQ(room, "Speakers");
    CFRelease(s);
}

TEST(CFString, BytesWithoutTerminatorAndConstantStrings) {
    const UInt8 bytes[] = {'a', 'b', 'c', 'd'};
    // Only three of the four bytes are passed, so a 'd' in the result would mean that the length
    // was ignored.
    CFStringRef s = CFStringCreateWithBytes(nullptr, bytes, 3, kCFStringEncodingUTF8, false);
    EXPECT_EQ(utf8(s), "abc");
    EXPECT_TRUE(CFEqual(s, CFSTR("abc")));
    // Compares the pointers, not the text.
    EXPECT_EQ(CFSTR("abc"), CFSTR("abc"));  // one constant per text
    CFRelease(CFSTR("abc"));                // constants ignore releases
    EXPECT_EQ(utf8(CFSTR("abc")), "abc");
    CFRelease(s);
}

TEST(CFBase, RetainAndReleaseCountReferences) {
    CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    EXPECT_EQ(CFRetain(s), s);
    // Creation counts as the first reference, so one retain makes two.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // The last reference: `s` must not be used after this.
    CFRelease(s);
    // Null is ignored here, whereas Apple's CoreFoundation stops the program.
    CFRelease(nullptr);
    // Null equals nothing, not even another null.
    EXPECT_FALSE(CFEqual(nullptr, nullptr));
}

TEST(CFURL, PathsComponentsAndFileSystemRepresentation) {
    // The trailing slash must not be doubled when a component is appended; the path checked below
    // has a single one.
    CFURLRef dir = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/Audio/Plug-Ins/HAL/"), kCFURLPOSIXPathStyle, true);
    ASSERT_NE(dir, nullptr);
    CFURLRef bundle = CFURLCreateCopyAppendingPathComponent(nullptr, dir, CFSTR("QuorraToneRT.driver"), true);
    CFStringRef path = CFURLCopyFileSystemPath(bundle, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(path), "/Library/Audio/Plug-Ins/HAL/QuorraToneRT.driver");
    CFStringRef last = CFURLCopyLastPathComponent(bundle);
    EXPECT_EQ(utf8(last), "QuorraToneRT.driver");
    UInt8 small[8];
    // The path needs far more than 8 bytes, and the call has to report that.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(bundle, true, small, sizeof small));
    UInt8 room[128];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(bundle, true, room, sizeof room));
    // The length is that of the whole buffer, not of the path, so reading has to stop at the NUL;
    // the bytes behind it are uninitialised.
    CFURLRef again = CFURLCreateFromFileSystemRepresentation(nullptr, room, 128, true);
    EXPECT_TRUE(CFEqual(again, bundle));
    EXPECT_TRUE(CFURLHasDirectoryPath(bundle));
    // Create and Copy calls each hand over a reference, so all five objects are released once. The
    // CFSTR constants need no release.
    for (CFTypeRef r : {CFTypeRef(dir), CFTypeRef(bundle), CFTypeRef(path), CFTypeRef(last), CFTypeRef(again)}) CFRelease(r);
}

class CFBundleFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are made from the outside in, because mkdir does not create missing parents.
        root_ = (scratch_ / "bundle.driver").string();
        ::mkdir(root_.c_str(), 0700);
        ::mkdir((root_ + "/Contents").c_str(), 0700);
        ::mkdir((root_ + "/Contents/Resources").c_str(), 0700);
        // The stream is a temporary, so the file is closed and complete at the end of the
        // statement. The nested dictionary is there to show that its key does not count as a
        // top-level one.
        std::ofstream(root_ + "/Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>com.quorratone.driver.rt</string>
  <key>CFPlugInFactories</key>
  <dict><key>nested</key><string>not top level</string></dict>
  <key>CFBundleShortVersionString</key>
  <string>1.2.3</string>
</dict>
</plist>
)";
        std::ofstream(root_ + "/Contents/Resources/icon_driver.icns") << "icon";
    }
    // The caller owns the URL and has to release it. The path string can go at once, because the
    // URL does not depend on the caller's reference.
    CFURLRef url() const {
        CFStringRef p = CFStringCreateWithCString(nullptr, root_.c_str(), kCFStringEncodingUTF8);
        CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true);
        CFRelease(p);
        return u;
    }
    testsupport::ScratchDir scratch_{"cf-bundle"};
    std::string root_;
};

TEST_F(CFBundleFolder, IsFoundByIdentifierWhileAliveAndFindsItsResources) {
    CFURLRef u = url();
    CFBundleRef bundle = CFBundleCreate(nullptr, u);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleCreate(nullptr, u), bundle);  // the same folder: the living bundle, one more reference
    // Gives back the extra reference; the one from the first creation keeps the bundle alive.
    CFRelease(bundle);
    // A lookup adds no reference, so its result is not released.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.quorratone.driver.rt")), bundle);
    EXPECT_EQ(utf8(CFBundleGetIdentifier(bundle)), "com.quorratone.driver.rt");
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString")))),
              "1.2.3");
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("nested")), nullptr);

    CFURLRef icon = CFBundleCopyResourceURL(bundle, CFSTR("icon_driver"), CFSTR("icns"), nullptr);
    ASSERT_NE(icon, nullptr);
    CFStringRef iconPath = CFURLCopyFileSystemPath(icon, kCFURLPOSIXPathStyle);
    EXPECT_EQ(utf8(iconPath), root_ + "/Contents/Resources/icon_driver.icns");
    // Nothing was created, so there is nothing to release.
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("missing"), CFSTR("icns"), nullptr), nullptr);
    CFRelease(iconPath);
    CFRelease(icon);

    // This is the last reference. The lookup after it must find nothing, so the identifier table
    // may not keep a bundle alive by itself.
    CFRelease(bundle);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.quorratone.driver.rt")), nullptr);
    CFRelease(u);
}

TEST(CFBundle, AFolderThatDoesNotExistGivesNoBundle) {
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/nonexistent/x.driver"), kCFURLPOSIXPathStyle, true);
    EXPECT_EQ(CFBundleCreate(nullptr, u), nullptr);
    // The URL still has to be released although no bundle came of it.
    CFRelease(u);
}

TEST(InfoPlist, ReadsTopLevelStringsAndSkipsEverythingElse) {
    // "A" tests the entities, "Empty" the self-closing string, and "List" holds a key "B" that
    // must not surface. "Flag" has no string value. "C" comes last to show that the reader returns
    // to the top level after all of them.
    const auto values = coreaudio::cf::readInfoPlistStrings(R"(<plist><dict>
        <!-- a comment <key>ignored</key> -->
        <key>A</key><string>x &amp; y &lt;z&gt;</string>
        <key>Empty</key><string/>
        <key>List</key><array><string>no</string><dict><key>B</key><string>no</string></dict></array>
        <key>Flag</key><true/>
        <key>C</key><string>last</string>
      </dict></plist>)");
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"A", "x & y <z>"}, {"C", "last"}, {"Empty", ""}}));
    EXPECT_TRUE(coreaudio::cf::readInfoPlistStrings("not a plist").empty());
    // The string never ends, so its partial text is not returned.
    EXPECT_TRUE(coreaudio::cf::readInfoPlistStrings("<plist><dict><key>A</key><string>open").empty());
}

}  // namespace
