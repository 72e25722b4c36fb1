// quorra-audiod: the audio server as a daemon. Runs a scenario's sound cards on real-time IO
// threads, loads the plug-ins of a plug-in folder, keeps their host storage, and serves the
// hardware-interface calls of this user's other processes on a Unix socket. SIGTERM or SIGINT
// stops it cleanly: clients disconnected, IO stopped, plug-ins released, storage on disk.
// SIGHUP restarts it: the same clean stop, then the process executes itself again with the same
// arguments and environment (same pid), so the plug-in folder is loaded afresh without any
// supervisor. A loaded plug-in's library cannot be unloaded safely, so a reload in place is not
// an option.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "audioserver/AudioSystem.h"
#include "audioserver/capture/WavCaptureFolder.h"
#include "audioserver/daemon/DefaultOutputMemory.h"
#include "audioserver/daemon/Server.h"
#include "audioserver/host/PluginHost.h"
#include "audioserver/scenario/ScenarioLoader.h"
#include "audioserver/scheduler/RealTimeScheduler.h"
#include "platform/coreaudio/ThreadPolicy.h"
#include "platform/coreaudio/remote/Socket.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string scenario;
    std::string plugins;
    std::string storage;
    std::string socket;
    std::string capture;  // folder for one WAV per sound card; empty: memory only
    bool realtime = false;
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : "";
}

std::string xdgHome(const char* variable, const char* fallback) {
    if (std::string v = env(variable); !v.empty()) return v;
    const std::string home = env("HOME");
    return (home.empty() ? std::string("/tmp") : home) + "/" + fallback;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: quorra-audiod [--scenario FILE] [--plugins DIR] [--storage DIR] [--socket PATH]\n"
                 "                     [--capture DIR] [--realtime]\n"
                 "  --scenario FILE  sound cards to run (QUORRA_AUDIOD_SCENARIO; default: the shipped default.json)\n"
                 "  --plugins DIR    plug-in folder (QUORRA_AUDIOD_PLUGINS;\n"
                 "                   default: $XDG_DATA_HOME/quorratone/Library/Audio/Plug-Ins/HAL)\n"
                 "  --storage DIR    plug-in host storage (QUORRA_AUDIOD_STORAGE; default: $XDG_STATE_HOME/quorratone/storage)\n"
                 "  --socket PATH    client socket (QUORRA_AUDIOD_SOCKET; default: $XDG_RUNTIME_DIR/quorratone/audiod.sock)\n"
                 "  --capture DIR    write what each sound card plays to DIR/<key>.wav\n"
                 "  --realtime       ask for real-time scheduling of IO threads\n"
                 "SIGTERM or SIGINT stops it; SIGHUP restarts it in place (same pid) to load the plug-ins again\n"
                 "exit status: 0 after a clean stop, 1 when it cannot start, 2 for bad arguments\n");
}

// The shipped scenario: beside an installed daemon (<prefix>/share/quorratone/scenarios), else the
// source tree's, which a daemon run from its build folder uses.
std::string shippedScenario() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = exe.parent_path().parent_path() / "share/quorratone/scenarios/default.json";
        if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
    }
    return QUORRA_SCENARIO_DIR "/default.json";
}

int parse(int argc, char** argv, Options& o) {
    o.scenario = env("QUORRA_AUDIOD_SCENARIO");
    if (o.scenario.empty()) o.scenario = shippedScenario();
    o.plugins = coreaudio::wire::defaultPluginFolder();
    o.storage = env("QUORRA_AUDIOD_STORAGE");
    if (o.storage.empty()) o.storage = xdgHome("XDG_STATE_HOME", ".local/state") + "/quorratone/storage";
    o.socket = coreaudio::wire::defaultSocketPath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--realtime") {
            o.realtime = true;
            continue;
        }
        if ((a == "--scenario" && value(o.scenario)) || (a == "--plugins" && value(o.plugins)) ||
            (a == "--storage" && value(o.storage)) || (a == "--socket" && value(o.socket)) ||
            (a == "--capture" && value(o.capture)))
            continue;
        std::fprintf(stderr, "quorra-audiod: unknown or incomplete argument '%s'\n", a.c_str());
        usage(stderr);
        return 2;
    }
    return -1;
}

// Real-time scheduling is granted per IO thread later; find out now whether the system allows it.
bool realTimeAllowed(int& error) {
    error = 0;
    pthread_t probe;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
    const int rc = pthread_create(&probe, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        error = rc;
        return false;
    }
    pthread_join(probe, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = parse(argc, argv, o); rc >= 0) return rc;

    // Signals are taken by sigwait below; every thread started from here on has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto parsed = audioserver::loadScenarioFile(o.scenario);
    if (!parsed.ok()) {
        std::fprintf(stderr, "quorra-audiod: %s\n", parsed.error.c_str());
        return 1;
    }
    if (o.realtime) {
        int error = 0;
        if (realTimeAllowed(error)) {
            coreaudio::setRealTimeSchedulingEnabled(true);
            std::fprintf(stderr, "quorra-audiod: real-time scheduling on for IO threads\n");
        } else {
            std::fprintf(stderr,
                         "quorra-audiod: the system refused real-time scheduling (%s); IO threads run with normal "
                         "scheduling\n",
                         std::strerror(error));
        }
    }
    std::error_code ec;
    if (!o.capture.empty() && !fs::create_directories(o.capture, ec) && ec) {
        std::fprintf(stderr, "quorra-audiod: cannot create capture folder %s: %s\n", o.capture.c_str(),
                     ec.message().c_str());
        return 1;
    }
    fs::create_directories(o.storage, ec);

    audioserver::WavSinks sinks;
    audioserver::AudioSystemOptions systemOptions;
    if (!o.capture.empty()) {
        systemOptions.captureFactory = audioserver::wavCaptureFolder(o.capture, sinks);
    }
    int status = 0;
    bool restart = false;
    {
        // A loaded plug-in keeps its threads until its own exit-time release, and they call the
        // hardware interface to the end, as they may on a real server. So the audio system stays
        // connected for the life of the process (held by a static, so it is never a leak); only its
        // IO and notification threads stop here.
        struct Connected {
            audioserver::AudioSystem system;
            coreaudio::ScopedBackend backend{system};
        };
        static Connected* const connected = new Connected{audioserver::AudioSystem(systemOptions)};
        audioserver::AudioSystem& system = connected->system;
        audioserver::RealTimeScheduler scheduler(system);
        system.loadScenario(parsed.scenario);
        {
            audioserver::PluginHost host(system, {o.plugins, o.storage, true});
            if (fs::is_directory(o.plugins, ec)) {
                for (const auto& error : host.loadAll()) std::fprintf(stderr, "quorra-audiod: %s\n", error.c_str());
            } else {
                std::fprintf(stderr, "quorra-audiod: no plug-in folder at %s; running without plug-ins\n",
                             o.plugins.c_str());
            }
            // The default output the user left, kept across restarts (the plug-in's device too).
            audioserver::DefaultOutputMemory defaultOutput(o.storage + "/default-output");
            audioserver::Server server(system, o.socket);
            std::string error;
            if (!server.start(error)) {
                std::fprintf(stderr, "quorra-audiod: %s\n", error.c_str());
                status = 1;
            } else {
                std::fprintf(stderr, "quorra-audiod: serving %zu plug-in(s) on %s\n", host.pluginCount(),
                             o.socket.c_str());
                int signalNumber = 0;
                while (sigwait(&stopSignals, &signalNumber) != 0) {
                }
                restart = signalNumber == SIGHUP;
                std::fprintf(stderr, "quorra-audiod: %s, %s\n", strsignal(signalNumber),
                             restart ? "restarting to load the plug-ins again" : "stopping");
                server.stop();
            }
        }  // plug-ins released (their IO first)
    }      // scheduler joined: no more IO
    for (auto& [key, sink] : sinks) sink->close();
    if (restart) {
        // Every descriptor of ours is close-on-exec; the signal mask carries over and is set again.
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "quorra-audiod: cannot restart: %s\n", std::strerror(errno));
        return 1;
    }
    if (status == 0) std::fprintf(stderr, "quorra-audiod: stopped\n");
    return status;
}
