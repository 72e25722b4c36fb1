// The real quorra-driver-helper on a test root: installs and removals, hostile source bundles
// and plug-in folders, and the full uninstall of the user's files. Every hostile case checks
// that nothing outside the test root's plug-in folder changed, and that what it should protect
// is left as it was.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "app/driver/HelperProcess.h"
#include "tests/support/ScratchDir.h"

namespace fs = std::filesystem;
using driver_install::HelperRun;
using driver_install::HelperStep;

namespace {

// Runs the real helper binary against a scratch folder and judges it by its exit status, the named
// steps in its report, and snapshots of folder trees taken before and after. In these tests status
// 0 means no step failed, 1 that a step failed, and 2 that the arguments or the calling user were
// refused. The base fixture supplies the plug-in folder and an "outside" folder of decoys that
// must stay unchanged. The derived fixture adds user files, pointing the XDG variables at the
// scratch folder and restoring them afterwards.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `dir` with its kind and, for files, its contents; links by their target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Nothing at `dir` gives an empty map, the same result as an empty folder, so a test that must
    // tell the two apart needs its own check.
    if (!fs::exists(fs::symlink_status(dir, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), dir).string();
        // Uses the status of the entry itself; following links here would record a linked folder
        // as "dir" and hide the link. Anything that is neither link nor folder is opened and read,
        // so do not snapshot a tree that holds a pipe: the read would block.
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) out[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) out[rel] = "dir";
        else out[rel] = "file:" + readText(it->path());
    }
    return out;
}

// Gives the first step of that name, or null if the helper reported none, which the tests use to
// show that a stage was not reached. The pointer refers into `run`, so the run must outlive it.
const HelperStep* step(const HelperRun& run, const std::string& name) {
    for (const auto& s : run.steps)
        if (s.name == name) return &s;
    return nullptr;
}

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(hal());
        fs::create_directories(outside());
        // The decoys: "secret" is the target for planted links to files, "victim" for planted
        // links to folders. Their contents are part of the snapshot, so a write or a removal
        // through a link shows up as a difference.
        std::ofstream(outside() / "secret") << "do not copy or remove";
        fs::create_directories(outside() / "victim");
        std::ofstream(outside() / "victim" / "keep") << "keep me";
    }

    fs::path hal() const { return root_ / "HAL"; }
    fs::path installed() const { return hal() / "QuorraToneRT.driver"; }
    fs::path outside() const { return root_ / "outside"; }

    // A copy of the built plug-in bundle at `where`.
    static void copyBundle(const fs::path& where) {
        // The recursive copy creates `where` but not its parents. It throws if a file is already
        // there, so callers must clear an earlier copy first.
        fs::create_directories(where.parent_path());
        fs::copy(QUORRA_PLUGIN_BUNDLE_DIR, where, fs::copy_options::recursive);
    }
    // An old installed copy that a failed install must leave as it is.
    void installOldCopy() {
        fs::create_directories(installed() / "Contents");
        std::ofstream(installed() / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>com.quorratone.driver.rt</string>"
               "<key>CFBundleShortVersionString</key><string>0.9</string></dict></plist>";
    }

    // Takes the list by value so that the program's path can be put in front as the first
    // argument. An empty list therefore runs the helper with no arguments at all.
    HelperRun helper(std::vector<std::string> args) {
        args.insert(args.begin(), QUORRA_DRIVER_HELPER_BIN);
        return runner_.run(args);
    }
    HelperRun install(const fs::path& source) {
        return helper({"install", "--plugins", hal().string(), "--source", source.string()});
    }

    // Install and uninstall both stop at the plug-in folder, with `why` in the step's detail.
    void expectFolderRefused(const fs::path& source, const std::string& why) {
        // Both commands run while the list is built, before the first check, so the uninstall
        // follows the refused install. Pass a valid source, so that the folder is the only thing
        // left to refuse.
        for (const HelperRun& run : {install(source), helper({"uninstall", "--plugins", hal().string()})}) {
            EXPECT_EQ(run.exitStatus, 1);
            ASSERT_NE(step(run, "plugin-folder"), nullptr);
            EXPECT_EQ(step(run, "plugin-folder")->outcome, "failed");
            EXPECT_NE(step(run, "plugin-folder")->detail.find(why), std::string::npos) << step(run, "plugin-folder")->detail;
            // A refusal at the folder must also leave the audio server alone, so no restart step
            // may appear.
            EXPECT_EQ(step(run, "restart"), nullptr);
        }
    }

    // Must be declared before root_, which is initialised from it.
    testsupport::ScratchDir scratch_{"quorra-helper"};
    fs::path root_ = scratch_.path();
    driver_install::SpawnHelperRunner runner_;
};

TEST_F(HelperTest, InstallsFromAPathAShellWouldHaveRun) {
    // The quotes, the $(...) and the newline would each break or run something if the path were
    // pasted into a command line. Here the path must arrive as one plain argument.
    const fs::path app = root_ / "app \"quoted\" $(touch x)\nsecond line" / "QuorraTone.app";
    const fs::path source = app / "Contents" / "Resources" / "QuorraToneRT.driver";
    copyBundle(source);
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);  // where "touch x" would have written
    const HelperRun run = install(source);
    // Restored straight after the run, before an assertion can end the test and leave later tests
    // in the scratch folder.
    fs::current_path(cwd);
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_NE(step(run, "replace"), nullptr);
    EXPECT_EQ(step(run, "replace")->outcome, "ok");
    EXPECT_EQ(snapshot(installed()), snapshot(source));
    EXPECT_FALSE(fs::exists(root_ / "x"));
    EXPECT_FALSE(fs::exists(cwd / "x"));
    // Compares whole file names, so the folder with "touch x" in its name does not match, but a
    // file called "x" at any depth does.
    for (const auto& e : fs::recursive_directory_iterator(root_)) EXPECT_NE(e.path().filename(), "x") << e.path();
    // Nothing left beside the installed copy (no staging folder).
    EXPECT_EQ(std::distance(fs::directory_iterator(hal()), fs::directory_iterator()), 1);
}

TEST_F(HelperTest, UpdateReplacesTheOldCopyWhole) {
    installOldCopy();
    // A file the new bundle does not have. Copying over the old folder would leave it behind, and
    // the snapshot comparison below would fail.
    std::ofstream(installed() / "Contents" / "stale-file") << "from the old version";
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    const HelperRun run = install(source);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(step(run, "replace")->detail, "replaced the installed copy");
    EXPECT_EQ(step(run, "remove-old")->outcome, "ok");
    EXPECT_EQ(snapshot(installed()), snapshot(source));
    EXPECT_EQ(std::distance(fs::directory_iterator(hal()), fs::directory_iterator()), 1);
}

TEST_F(HelperTest, RefusesHostileSourceBundlesAndKeepsTheOldCopy) {
    struct Case {
        const char* what;
        // Puts one defect into a fresh, valid copy, so the refusal can be tied to that defect.
        // `detail` is the text the failed step must contain.
        std::function<void(const fs::path&)> spoil;
        std::string detail;
    };
    const Case cases[] = {
        {"a link to a file outside",
         [this](const fs::path& b) { fs::create_symlink(outside() / "secret", b / "Contents" / "Resources" / "leak"); },
         "is a symbolic link"},
        {"a link to a folder outside",
         [this](const fs::path& b) { fs::create_directory_symlink(outside(), b / "Contents" / "more"); },
         "is a symbolic link"},
        {"a pipe", [](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "Contents" / "fifo").c_str(), 0600), 0); },
         "is a pipe"},
        {"another bundle identifier",
         [](const fs::path& b) {
             // Opening the stream for writing truncates the copied file, so the foreign identifier
             // is the only one left in it.
             std::ofstream(b / "Contents" / "Info.plist")
                 << "<plist><dict><key>CFBundleIdentifier</key><string>org.example.other</string></dict></plist>";
         },
         "org.example.other"},
        {"an Info.plist that is a link",
         [this](const fs::path& b) {
             // The real file has to go first, as a link cannot be created over an existing entry.
             fs::remove(b / "Contents" / "Info.plist");
             fs::create_symlink(outside() / "secret", b / "Contents" / "Info.plist");
         },
         "is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a rebuilt plug-in folder, so leftovers of one case cannot end up
        // in the next one's "before" snapshot.
        fs::remove_all(hal());
        fs::create_directories(hal());
        installOldCopy();
        const auto before = snapshot(root_ / "HAL");
        const auto outsideBefore = snapshot(outside());
        const fs::path source = root_ / "app" / "QuorraToneRT.driver";
        // Removes the previous case's defect along with its bundle; the copy below also needs the
        // place to be free.
        fs::remove_all(source);
        copyBundle(source);
        c.spoil(source);
        const HelperRun run = install(source);
        EXPECT_EQ(run.exitStatus, 1);
        ASSERT_NE(step(run, "check-source"), nullptr);
        EXPECT_EQ(step(run, "check-source")->outcome, "failed");
        EXPECT_NE(step(run, "check-source")->detail.find(c.detail), std::string::npos) << step(run, "check-source")->detail;
        // The source is checked before any copying starts, so a refused bundle leaves no copy step
        // and, as the snapshot shows, nothing in the plug-in folder.
        EXPECT_EQ(step(run, "copy"), nullptr);
        EXPECT_EQ(snapshot(root_ / "HAL"), before);
        EXPECT_EQ(snapshot(outside()), outsideBefore);
    }
    // The bundle itself given as a link.
    fs::create_directory_symlink(root_ / "app" / "QuorraToneRT.driver", root_ / "linked.driver");
    const HelperRun run = install(root_ / "linked.driver");
    EXPECT_EQ(step(run, "check-source")->outcome, "failed");
}

TEST_F(HelperTest, ALinkPlantedAsTheInstalledBundleIsReplacedNotFollowed) {
    const auto outsideBefore = snapshot(outside());
    // The installed path now leads into "victim". Following it would write the bundle there or
    // delete "keep", and either would change the snapshot of the outside folder.
    fs::create_directory_symlink(outside() / "victim", installed());
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    HelperRun run = install(source);
    EXPECT_EQ(run.exitStatus, 0);
    // Looks at the entry itself: a query that follows links would report a folder whether or not
    // the link was replaced.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installed())));
    EXPECT_EQ(snapshot(installed()), snapshot(source));
    EXPECT_EQ(snapshot(outside()), outsideBefore);

    // Uninstall removes a planted link itself, never what it points to.
    fs::remove_all(installed());
    fs::create_directory_symlink(outside() / "victim", installed());
    run = helper({"uninstall", "--plugins", hal().string()});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(step(run, "remove-plugin")->outcome, "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed())));
    EXPECT_EQ(snapshot(outside()), outsideBefore);
}

TEST_F(HelperTest, RefusesAPluginFolderThatIsALink) {
    fs::remove_all(hal());
    fs::create_directory_symlink(outside() / "victim", hal());
    // Taken after the link is planted: from here on the plug-in folder path and "victim" are the
    // same place, so anything written to the one appears in the other.
    const auto outsideBefore = snapshot(outside());
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    expectFolderRefused(source, "not a real folder");
    EXPECT_EQ(snapshot(outside()), outsideBefore);
}

TEST_F(HelperTest, RefusesAPluginFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    installOldCopy();
    ASSERT_EQ(::chown(hal().c_str(), 4242, 4242), 0);
    // Snapshots hold kinds and contents but no owners, so this checks that the old copy stayed
    // intact, not who owns the folder.
    const auto before = snapshot(hal());
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    expectFolderRefused(source, "belongs to user 4242");
    EXPECT_EQ(snapshot(hal()), before);
}

// What pkexec leaves the helper with (root, and PKEXEC_UID naming the user), without pkexec.
TEST_F(HelperTest, AsRootForAUserItTakesOnlyARootFolderAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper acts for another user only when it runs as root";
    const fs::path system = root_ / "sys" / "Library" / "Audio" / "Plug-Ins" / "HAL";
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    // Set in the test's own environment, which the helper inherits. The helper then runs as root
    // on behalf of user 4242, and the folder checks below depend on those two being different.
    setenv("PKEXEC_UID", "4242", 1);
    auto installInto = [&](const fs::path& folder) {
        return helper({"install", "--plugins", folder.string(), "--source", source.string()});
    };
    // Not created when missing; not a folder of another name; not reached through a link.
    EXPECT_EQ(installInto(system).exitStatus, 1);
    EXPECT_FALSE(fs::exists(system));
    // Status 2, not 1: this path is refused as an argument. It ends in "HAL" but lacks the
    // Library/Audio/Plug-Ins part that the other folders in this test have.
    EXPECT_EQ(installInto(hal()).exitStatus, 2);
    fs::create_directories(system);
    fs::create_directories(root_ / "linked");
    // The link sits in the middle of the path and the last folder is a real one, so looking at the
    // final component alone would not find it.
    fs::create_directory_symlink(root_ / "sys" / "Library", root_ / "linked" / "Library");
    const HelperRun viaLink = installInto(root_ / "linked" / "Library" / "Audio" / "Plug-Ins" / "HAL");
    EXPECT_EQ(viaLink.exitStatus, 1);
    EXPECT_NE(step(viaLink, "plugin-folder")->detail.find("through a link"), std::string::npos);
    // A folder the user owns needs no root.
    ASSERT_EQ(::chown(system.c_str(), 4242, 4242), 0);
    EXPECT_NE(step(installInto(system), "plugin-folder")->detail.find("no root needed"), std::string::npos);
    // Covers the run through the link as well, since that path ends in this same folder.
    EXPECT_TRUE(fs::is_empty(system));
    // Root's own folder, as it is: installed; the user's files are never removed as root.
    ASSERT_EQ(::chown(system.c_str(), 0, 0), 0);
    EXPECT_EQ(installInto(system).exitStatus, 0);
    EXPECT_EQ(snapshot(system / "QuorraToneRT.driver"), snapshot(source));
    // Asking for the user's files alone is refused outright when running as root, whereas the
    // plain full uninstall below succeeds and reports those files as skipped.
    EXPECT_EQ(helper({"full-uninstall", "--plugins", system.string(), "--user-files-only"}).exitStatus, 2);
    const HelperRun full = helper({"full-uninstall", "--plugins", system.string()});
    EXPECT_EQ(full.exitStatus, 0);
    EXPECT_EQ(step(full, "user-files")->outcome, "skipped");
    EXPECT_EQ(step(full, "remove-config"), nullptr);
    EXPECT_FALSE(fs::exists(system / "QuorraToneRT.driver"));
    // A server of another user on the socket it is given is not the user's: no signal, a failure.
    const std::string socketPath = (root_ / "audiod.sock").string();
    // The listening socket belongs to this process, which is root, so the server appears to run as
    // user 0 and not as 4242. It needs no accept(): a connection completes once it is in the
    // backlog.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Cuts a path that is too long for sun_path and still terminates it. The scratch path must be
    // short enough, or the socket is bound under a different name from the one given to the
    // helper.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const HelperRun restart = helper({"uninstall", "--plugins", system.string(), "--socket", socketPath});
    ::close(listener);
    // The plug-in was already removed by the full uninstall above, so the failure comes from the
    // restart step.
    EXPECT_EQ(restart.exitStatus, 1);
    ASSERT_NE(step(restart, "restart"), nullptr);
    EXPECT_NE(step(restart, "restart")->detail.find("runs as user 0"), std::string::npos) << step(restart, "restart")->detail;
    // No value, root itself, trailing letters and a negative number: each must be refused rather
    // than read as "no user given" or cut down to its leading digits.
    for (const char* bad : {"", "0", "42x", "-1"}) {
        setenv("PKEXEC_UID", bad, 1);
        EXPECT_EQ(installInto(system).exitStatus, 2) << bad;
    }
    // The variable belongs to the whole test process, so it is removed before other tests start
    // the helper.
    unsetenv("PKEXEC_UID");
}

TEST_F(HelperTest, RefusesArgumentsBeforeTouchingAnything) {
    const fs::path source = root_ / "app" / "QuorraToneRT.driver";
    copyBundle(source);
    // The source bundle is valid, so only the arguments can cause the refusal. The unlabelled
    // fourth entry gives --plugins twice, and the last runs the helper without a command.
    const std::vector<std::vector<std::string>> refused = {
        {"install", "--plugins", "HAL", "--source", source.string()},                    // relative
        {"install", "--plugins", hal().string()},                                        // no source
        {"uninstall", "--plugins", hal().string(), "--source", source.string()},         // not its option
        {"install", "--plugins", hal().string(), "--plugins", hal().string(), "--source", source.string()},
        {"install", "--plugins", hal().string(), "--source", source.string(), "--exec"},  // unknown
        {"rm -rf /", "--plugins", hal().string()},
        {},
    };
    for (const auto& args : refused) {
        EXPECT_EQ(helper(args).exitStatus, 2) << (args.empty() ? "" : args[0]);
        // Checked after every run, so a partial install is pinned to the argument list that caused
        // it.
        EXPECT_TRUE(fs::is_empty(hal()));
    }
}

// The user's own files, under XDG folders of the test root.
class FullUninstallTest : public HelperTest {
protected:
    void SetUp() override {
        // Comes first because it creates the outside folder that the links below point into.
        HelperTest::SetUp();
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const char* old = std::getenv(v);
            // An empty optional means the variable was not set, as opposed to set to an empty
            // string, so TearDown can unset it again. The value is copied because a later setenv
            // may invalidate the pointer from getenv.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        for (const char* d : {"config", "cache", "data", "state"}) {
            // The nested folder makes a recursive removal necessary, while the "SomeoneElse"
            // folder beside it must survive.
            fs::create_directories(root_ / d / "QuorraTone" / "sub");
            std::ofstream(root_ / d / "QuorraTone" / "sub" / "file") << d;
            fs::create_directories(root_ / d / "SomeoneElse");
            std::ofstream(root_ / d / "SomeoneElse" / "keep") << "not ours";
        }
        // Links inside the folders to be removed: the removal has to delete the links and leave
        // their targets, which the snapshot of the outside folder confirms.
        fs::create_symlink(outside() / "secret", root_ / "config" / "QuorraTone" / "link-out");
        fs::create_directory_symlink(outside() / "victim", root_ / "data" / "QuorraTone" / "dir-out");
        fs::create_directories(root_ / "config" / "autostart");
        std::ofstream(root_ / "config" / "autostart" / "com.quorratone.menubar.desktop") << "[Desktop Entry]\n";
        std::ofstream(root_ / "config" / "autostart" / "other.desktop") << "[Desktop Entry]\n";
        installOldCopy();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        HelperTest::TearDown();
    }

    void expectOnlyOursGone() {
        for (const char* d : {"config", "cache", "data", "state"}) {
            // Checks the entry without following it, so even a dangling link left at this place
            // would count as not removed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / d / "QuorraTone"))) << d;
            EXPECT_EQ(readText(root_ / d / "SomeoneElse" / "keep"), "not ours") << d;
        }
        EXPECT_FALSE(fs::exists(root_ / "config" / "autostart" / "com.quorratone.menubar.desktop"));
        EXPECT_TRUE(fs::exists(root_ / "config" / "autostart" / "other.desktop"));
        EXPECT_EQ(snapshot(outside()), outsideBefore_);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    // Each test must fill this before it runs the helper. Left empty, it would never match the
    // outside folder, which SetUp fills with decoys.
    std::map<std::string, std::string> outsideBefore_ = {};
};

TEST_F(FullUninstallTest, RemovesOurFilesAndNothingElse) {
    outsideBefore_ = snapshot(outside());
    const HelperRun run = helper({"full-uninstall", "--plugins", hal().string()});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* s : {"remove-plugin", "remove-config", "remove-cache", "remove-data", "remove-state", "remove-autostart"}) {
        ASSERT_NE(step(run, s), nullptr) << s;
        EXPECT_EQ(step(run, s)->outcome, "ok") << s;
    }
    EXPECT_EQ(step(run, "remove-program")->outcome, "skipped");  // not where the install target puts it
    EXPECT_EQ(step(run, "reset-accessibility")->outcome, "skipped");
    EXPECT_FALSE(fs::exists(installed()));
    expectOnlyOursGone();

    // Again with nothing left: each step finds its entry absent, which is no failure.
    const HelperRun again = helper({"full-uninstall", "--plugins", hal().string()});
    EXPECT_EQ(again.exitStatus, 0);
    // An entry that is already gone is reported as "absent" and keeps the exit status at 0, so the
    // full uninstall can be repeated.
    EXPECT_EQ(step(again, "remove-config")->outcome, "absent");
}

TEST_F(FullUninstallTest, TheUserFilesOnlyRunLeavesWhatNeedsRoot) {
    outsideBefore_ = snapshot(outside());
    // Includes the old copy installed by SetUp, so the comparison below shows that the plug-in was
    // left in place.
    const auto pluginBefore = snapshot(hal());
    const HelperRun run = helper({"full-uninstall", "--plugins", hal().string(), "--user-files-only"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(step(run, "remove-plugin"), nullptr);
    EXPECT_EQ(step(run, "remove-program"), nullptr);
    EXPECT_EQ(step(run, "restart"), nullptr);
    EXPECT_EQ(snapshot(hal()), pluginBefore);
    expectOnlyOursGone();
    // The flag belongs to the full uninstall alone, and is given once.
    EXPECT_EQ(helper({"uninstall", "--plugins", hal().string(), "--user-files-only"}).exitStatus, 2);
    EXPECT_EQ(helper({"full-uninstall", "--user-files-only", "--user-files-only", "--plugins", hal().string()}).exitStatus, 2);
}

TEST_F(FullUninstallTest, AFailedStepIsReportedAndTheRestStillRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    // Changes the owner of the plug-in folder only; the user's folders stay as they were, so a
    // single step has cause to fail.
    ASSERT_EQ(::chown(hal().c_str(), 4242, 4242), 0);
    outsideBefore_ = snapshot(outside());
    const HelperRun run = helper({"full-uninstall", "--plugins", hal().string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(step(run, "plugin-folder")->outcome, "failed");
    EXPECT_TRUE(fs::exists(installed() / "Contents" / "Info.plist"));
    // A refused plug-in folder does not end the run: the user's files are still removed, and the
    // failure remains visible in the exit status.
    expectOnlyOursGone();
}

}  // namespace
