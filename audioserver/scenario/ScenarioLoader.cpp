/*
 * Turns JSON text into a Scenario in one pass, checking each value as it is read and stopping at
 * the first broken rule. The read functions wrap JSON objects in Object, which refuses unknown
 * fields and carries the path used in messages. A broken rule throws Invalid through fail, and
 * parseScenario turns that into ScenarioParse::error. Order matters: lists are read before the
 * values that must be in them, and devices before the default output and events that refer to them
 * by key.
 */
#include "audioserver/scenario/ScenarioLoader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/coreaudio/FourCC.h"

namespace audioserver {
namespace {

using nlohmann::json;

// A type of its own keeps rule violations apart from the JSON library's exceptions. parseScenario
// catches nothing else around readScenario, so a new check has to report through fail.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& path, const std::string& message) { throw Invalid(path + ": " + message); }

// Paths are built by nesting these two: at("devices", 1) gives "devices[1]", and at of that with
// "nominalRate" gives "devices[1].nominalRate". An empty path stands for the root, whose fields
// appear without a leading dot.
std::string at(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Stream formatting drops trailing zeros, so 44000.0 prints as "44000" where std::to_string would
// give "44000.000000". It keeps six significant digits, so 1000000 prints as "1e+06".
std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// One JSON object being read: checks that every field it holds is one the reader knows.
class Object {
public:
    // Checks the field names before any value is read, so a misspelled optional field is an error
    // instead of silently giving its default. The messages use path_ because path has been moved
    // from by then.
    Object(const json& j, std::string path, std::initializer_list<const char*> known) : j_(j), path_(std::move(path)) {
        if (!j.is_object()) fail(path_.empty() ? "scenario" : path_, "expected an object");
        for (const auto& [key, value] : j.items()) {
            bool ok = false;
            for (const char* k : known) ok = ok || key == k;
            if (!ok) fail(at(path_, key), "unknown field");
        }
    }

    bool has(const char* key) const { return j_.contains(key); }
    const json& get(const char* key) const { return j_.at(key); }
    std::string path(const char* key) const { return at(path_, key); }
    const std::string& path() const { return path_; }

    // The fallback is returned without a range check; lo and hi apply to values from the JSON and
    // are both inclusive.
    double real(const char* key, double fallback, double lo, double hi) const {
        if (!has(key)) return fallback;
        const json& v = get(key);
        if (!v.is_number()) fail(path(key), "expected a number");
        const double d = v.get<double>();
        if (!std::isfinite(d) || d < lo || d > hi)
            fail(path(key), number(d) + " is outside " + number(lo) + " to " + number(hi));
        return d;
    }
    double requiredReal(const char* key, double lo, double hi) const {
        if (!has(key)) fail(path(key), "missing");
        // The 0 is a placeholder: the field is known to be present here, so real does not return
        // its fallback.
        return real(key, 0, lo, hi);
    }
    std::int64_t whole(const char* key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) const {
        if (!has(key)) return fallback;
        return wholeValue(get(key), path(key), lo, hi);
    }
    std::string text(const char* key, const std::string& fallback) const {
        if (!has(key)) return fallback;
        if (!get(key).is_string()) fail(path(key), "expected a string");
        return get(key).get<std::string>();
    }
    std::string requiredText(const char* key) const {
        if (!has(key)) fail(path(key), "missing");
        return text(key, "");
    }
    bool flag(const char* key, bool fallback) const {
        if (!has(key)) return fallback;
        if (!get(key).is_boolean()) fail(path(key), "expected true or false");
        return get(key).get<bool>();
    }
    UInt32 code(const char* key, UInt32 fallback) const {
        if (!has(key)) return fallback;
        return codeValue(get(key), path(key));
    }

    // Goes through double, so 512 and 512.0 are both accepted while 512.5 is refused. The bounds
    // passed in this file reach at most 0xFFFFFFFF, which a double holds exactly, so neither the
    // comparison nor the final cast loses anything.
    static std::int64_t wholeValue(const json& v, const std::string& path, std::int64_t lo, std::int64_t hi) {
        if (!v.is_number()) fail(path, "expected a whole number");
        const double d = v.get<double>();
        if (std::floor(d) != d) fail(path, "expected a whole number");
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            fail(path, number(d) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<std::int64_t>(d);
    }
    static UInt32 codeValue(const json& v, const std::string& path) {
        // The size counts bytes, not characters, so a string with a non-ASCII character in UTF-8
        // reaches four sooner than it appears to.
        if (!v.is_string() || v.get<std::string>().size() != 4) fail(path, "expected a four-character code");
        const std::string s = v.get<std::string>();
        const char c[5] = {s[0], s[1], s[2], s[3], 0};
        return coreaudio::fourCC(c);
    }

private:
    // A reference, not a copy: the parsed document has to outlive the Object. parseScenario keeps
    // it in a local until reading is done.
    const json& j_;
    std::string path_;
};

// The key must be present, so callers test has first. For a missing key, get throws the library's
// own exception, which carries no field path and is not an Invalid.
const json& array(const Object& o, const char* key) {
    const json& v = o.get(key);
    if (!v.is_array()) fail(o.path(key), "expected an array");
    return v;
}

// An absent field and an empty array differ: without "outputBuffers" a device gets one two-channel
// buffer, while [] gives it no outputs. Each entry is the channel count of one buffer.
std::vector<UInt32> buffers(const Object& o, const char* key, std::vector<UInt32> fallback) {
    if (!o.has(key)) return fallback;
    std::vector<UInt32> out;
    const json& a = array(o, key);
    for (std::size_t i = 0; i < a.size(); ++i)
        out.push_back(static_cast<UInt32>(Object::wholeValue(a[i], at(o.path(key), i), 1, 64)));
    return out;
}

// Reads a single number as a range of zero width, so 44100 becomes {44100, 44100}, and [8000,
// 48000] as the two ends.
AudioValueRange range(const json& v, const std::string& path, double lo, double hi) {
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d < lo || d > hi) fail(path, number(d) + " is outside " + number(lo) + " to " + number(hi));
        return {d, d};
    }
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        fail(path, "expected a number or [minimum, maximum]");
    const double a = v[0].get<double>(), b = v[1].get<double>();
    // Testing the low end against lo and the high end against hi is enough, because the next line
    // refuses a > b. Together they keep both ends inside the limits.
    if (!std::isfinite(a) || !std::isfinite(b) || a < lo || b > hi) fail(path, "outside " + number(lo) + " to " + number(hi));
    if (a > b) fail(path, "minimum above maximum");
    return {a, b};
}

// Builds one device and checks the fields against each other as well as alone. Fields left out
// keep the RealDeviceSpec default or take the fallback given here, and those fallbacks pass
// through the same cross-checks as values from the JSON.
RealDeviceSpec readDevice(const json& j, const std::string& path) {
    const Object o(j, path,
                   {"key", "uid", "name", "manufacturer", "transport", "outputBuffers", "inputBuffers", "nominalRate",
                    "rates", "rateChangeDelayMs", "bufferFrames", "bufferFrameRange", "latencyFrames",
                    "safetyOffsetFrames", "streamLatencyFrames", "clockSources", "clockSource", "clockDomain", "hogPid",
                    "plugged", "drift", "jitterUs", "gaps", "kind", "volumeElements", "mute"});
    RealDeviceSpec d;
    const std::string kind = o.text("kind", "soundCard");
    if (kind == "loopback")
        d.kind = RealDeviceKind::Loopback;
    else if (kind != "soundCard")
        fail(o.path("kind"), "\"" + kind + "\" is not soundCard or loopback");
    d.uid = o.requiredText("uid");
    // The key is what events and defaultOutput refer to. It falls back to the uid, so the
    // emptiness check below also catches an empty uid when no key is given.
    d.key = o.text("key", d.uid);
    if (d.key.empty()) fail(o.path("key"), "must not be empty");
    d.name = o.requiredText("name");
    d.manufacturer = o.text("manufacturer", d.manufacturer);
    d.transport = o.code("transport", d.transport);
    d.outputBuffers = buffers(o, "outputBuffers", {2});
    d.inputBuffers = buffers(o, "inputBuffers", {});
    if (d.outputBuffers.empty() && d.inputBuffers.empty()) fail(o.path("outputBuffers"), "a device needs a buffer");

    if (o.has("rates")) {
        // The listed rates replace the default ones instead of adding to them. An empty array is
        // refused because the nominal rate's fallback takes front().
        d.rates.clear();
        const json& a = array(o, "rates");
        if (a.empty()) fail(o.path("rates"), "must not be empty");
        for (std::size_t i = 0; i < a.size(); ++i) d.rates.push_back(range(a[i], at(o.path("rates"), i), 1000, 768000));
    }
    // Without a nominalRate the low end of the first entry is used: rates of [[8000, 48000],
    // 96000] give 8000.
    d.nominalRate = o.real("nominalRate", d.rates.front().mMinimum, 1000, 768000);
    if (!rateListed(d.rates, d.nominalRate))
        fail(o.path("nominalRate"), number(d.nominalRate) + " is not among the device's rates");
    d.rateChangeDelayMillis = o.real("rateChangeDelayMs", 0, 0, 10000);

    if (o.has("bufferFrameRange")) {
        const AudioValueRange r = range(o.get("bufferFrameRange"), o.path("bufferFrameRange"), 1, 16384);
        // range accepts fractions because it also serves sample rates, so whole frames are
        // enforced here before the casts would truncate them.
        if (std::floor(r.mMinimum) != r.mMinimum || std::floor(r.mMaximum) != r.mMaximum)
            fail(o.path("bufferFrameRange"), "expected whole numbers");
        d.bufferFrameMin = static_cast<UInt32>(r.mMinimum);
        d.bufferFrameMax = static_cast<UInt32>(r.mMaximum);
    }
    // The fallback of 512 is held to the range too: with a bufferFrameRange of [1024, 4096] and no
    // bufferFrames, the device is refused, so such a range needs an explicit size.
    d.bufferFrames = static_cast<UInt32>(o.whole("bufferFrames", 512, 1, 16384));
    if (d.bufferFrames < d.bufferFrameMin || d.bufferFrames > d.bufferFrameMax)
        fail(o.path("bufferFrames"), std::to_string(d.bufferFrames) + " is outside bufferFrameRange");
    d.latencyFrames = static_cast<UInt32>(o.whole("latencyFrames", 0, 0, 1 << 20));
    d.safetyOffsetFrames = static_cast<UInt32>(o.whole("safetyOffsetFrames", 0, 0, 1 << 20));
    d.streamLatencyFrames = static_cast<UInt32>(o.whole("streamLatencyFrames", 0, 0, 1 << 20));

    if (o.has("clockSources")) {
        // As with rates, the given sources replace the defaults, and at least one is needed for
        // front() below.
        d.clockSources.clear();
        const json& a = array(o, "clockSources");
        if (a.empty()) fail(o.path("clockSources"), "must not be empty");
        for (std::size_t i = 0; i < a.size(); ++i) {
            const Object c(a[i], at(o.path("clockSources"), i), {"id", "name", "kind"});
            ClockSourceSpec s;
            s.id = static_cast<UInt32>(c.whole("id", 1, 0, 0xFFFFFFFF));
            s.name = c.text("name", s.name);
            s.kind = c.code("kind", s.kind);
            d.clockSources.push_back(s);
        }
    }
    // The first source is selected unless one is named. The loop that follows makes sure a named
    // id belongs to a source of this device.
    d.clockSourceId = static_cast<UInt32>(o.whole("clockSource", d.clockSources.front().id, 0, 0xFFFFFFFF));
    bool listed = false;
    for (const auto& c : d.clockSources) listed = listed || c.id == d.clockSourceId;
    if (!listed) fail(o.path("clockSource"), "not one of clockSources");
    d.clockDomain = static_cast<UInt32>(o.whole("clockDomain", 0, 0, 0xFFFFFFFF));
    d.hogPid = static_cast<SInt32>(o.whole("hogPid", -1, -1, 0x7FFFFFFF));
    // The range above has to span 0 to admit both -1 and process ids, so 0 is ruled out
    // separately.
    if (d.hogPid == 0) fail(o.path("hogPid"), "-1 (nobody) or a process id");
    d.plugged = o.flag("plugged", true);
    if (o.has("volumeElements")) {
        const json& a = array(o, "volumeElements");
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto e = static_cast<UInt32>(Object::wholeValue(a[i], at(o.path("volumeElements"), i), 0, 31));
            // A linear search is enough: values run from 0 to 31 and duplicates are refused, so
            // the list stays short.
            if (std::find(d.volumeElements.begin(), d.volumeElements.end(), e) != d.volumeElements.end())
                fail(at(o.path("volumeElements"), i), "element " + std::to_string(e) + " is listed twice");
            d.volumeElements.push_back(e);
        }
    }
    d.mute = o.flag("mute", false);

    if (o.has("drift")) {
        // Nested objects get their own list of known fields, and their messages carry the full
        // path, such as "devices[0].drift.ppm".
        const Object drift(o.get("drift"), o.path("drift"), {"ppm", "wanderRangePpm", "wanderPpmPerSecond"});
        d.timing.ppm = drift.real("ppm", 0, -10000, 10000);
        d.timing.wanderRangePpm = drift.real("wanderRangePpm", 0, 0, 10000);
        d.timing.wanderPpmPerSecond = drift.real("wanderPpmPerSecond", 0, 0, 10000);
    }
    d.timing.jitterMicros = o.real("jitterUs", 0, 0, 100000);
    if (o.has("gaps")) {
        const Object gaps(o.get("gaps"), o.path("gaps"), {"probability", "ms"});
        d.timing.gapProbability = gaps.real("probability", 0, 0, 1);
        d.timing.gapMillis = gaps.real("ms", 0, 0, 10000);
    }
    return d;
}

// Reads one event in three steps: the action, then the device it concerns, then the values that
// action needs. The devices must be complete already, since keys and rates are checked against
// them.
ScenarioEvent readEvent(const json& j, const std::string& path, const std::vector<RealDeviceSpec>& devices) {
    const Object o(j, path, {"at", "device", "uid", "action", "ppm", "rate", "ms", "latencyFrames", "safetyOffsetFrames"});
    ScenarioEvent e;
    e.atSeconds = o.requiredReal("at", 0, 1e6);

    static constexpr struct {
        const char* name;
        EventAction action;
    } kActions[] = {{"unplug", EventAction::Unplug},      {"plug", EventAction::Plug},
                    {"driftStep", EventAction::DriftStep}, {"rate", EventAction::RateChange},
                    {"gap", EventAction::Gap},             {"latency", EventAction::Latency},
                    {"stall", EventAction::Stall}};
    const std::string action = o.requiredText("action");
    bool known = false;
    for (const auto& a : kActions)
        if (action == a.name) {
            e.action = a.action;
            known = true;
        }
    if (!known)
        fail(o.path("action"), "\"" + action + "\" is not unplug, plug, driftStep, rate, gap, latency or stall");

    // A stall names a device a plug-in publishes, which the scenario cannot describe, by its UID.
    const RealDeviceSpec* device = nullptr;
    if (e.action == EventAction::Stall) {
        if (o.has("device")) fail(o.path("device"), "a stall names its device by \"uid\"");
        e.uid = o.requiredText("uid");
    } else {
        if (o.has("uid")) fail(o.path("uid"), "only a stall names its device by UID");
        e.device = o.requiredText("device");
        for (const auto& d : devices)
            if (d.key == e.device) device = &d;
        if (!device) fail(o.path("device"), "no device has the key \"" + e.device + "\"");
    }

    switch (e.action) {
        case EventAction::DriftStep:
            e.ppm = o.requiredReal("ppm", -10000, 10000);
            break;
        case EventAction::RateChange:
            e.rate = o.requiredReal("rate", 1000, 768000);
            if (!rateListed(device->rates, e.rate)) fail(o.path("rate"), number(e.rate) + " is not among the device's rates");
            break;
        case EventAction::Gap:
        case EventAction::Stall:
            e.millis = o.requiredReal("ms", 0.001, 10000);
            break;
        case EventAction::Latency:
            // The optionals stay empty for absent fields, which keeps "leave unchanged" distinct
            // from an explicit 0. At least one must be given, or the event would have no effect.
            if (o.has("latencyFrames")) e.latencyFrames = static_cast<UInt32>(o.whole("latencyFrames", 0, 0, 1 << 20));
            if (o.has("safetyOffsetFrames"))
                e.safetyOffsetFrames = static_cast<UInt32>(o.whole("safetyOffsetFrames", 0, 0, 1 << 20));
            if (!e.latencyFrames && !e.safetyOffsetFrames) fail(o.path("latencyFrames"), "missing (or safetyOffsetFrames)");
            break;
        case EventAction::Unplug:
        case EventAction::Plug:
            break;
    }
    return e;
}

// Reads the root object. Devices come first because defaultOutput is looked up among their keys
// and readEvent receives the finished list. Events keep the order of the JSON; they are not sorted
// by time here.
Scenario readScenario(const json& j) {
    const Object o(j, "", {"seed", "defaultOutput", "devices", "events"});
    Scenario s;
    if (o.has("seed")) {
        // The seed is read directly as an unsigned integer, not through wholeValue, because a
        // double would lose low bits above 2^53. As a result -1 and 5.0 are both refused.
        if (!o.get("seed").is_number_unsigned()) fail("seed", "expected a whole number from 0");
        s.seed = o.get("seed").get<std::uint64_t>();
    }
    if (!o.has("devices")) fail("devices", "missing");
    const json& devices = array(o, "devices");
    // Checked before the first device is read, so an oversized list is refused without building
    // any of it.
    if (devices.size() > kMaxScenarioDevices)
        fail("devices", std::to_string(devices.size()) + " devices; a scenario holds at most " +
                            std::to_string(kMaxScenarioDevices));
    std::set<std::string> keys;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        s.devices.push_back(readDevice(devices[i], at("devices", i)));
        // insert reports false in second when the key is already there. This also catches two
        // devices whose keys both come from the same uid.
        if (!keys.insert(s.devices.back().key).second)
            fail(at(at("devices", i), "key"), "\"" + s.devices.back().key + "\" is used by another device");
    }
    s.defaultOutput = o.text("defaultOutput", "");
    if (!s.defaultOutput.empty() && !keys.count(s.defaultOutput))
        fail("defaultOutput", "no device has the key \"" + s.defaultOutput + "\"");
    if (o.has("events")) {
        const json& events = array(o, "events");
        for (std::size_t i = 0; i < events.size(); ++i) s.events.push_back(readEvent(events[i], at("events", i), s.devices));
    }
    return s;
}

}  // namespace

// Works in two stages, syntax and then content, so that a syntax error is reported by byte
// position and a content error by field path.
ScenarioParse parseScenario(std::string_view text) {
    ScenarioParse result;
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        result.error = "scenario: not valid JSON (byte " + std::to_string(e.byte) + ")";
        return result;
    } catch (const json::exception& e) {  // a number too large for a double, for one
        result.error = std::string("scenario: not valid JSON (") + e.what() + ")";
        return result;
    }
    try {
        result.scenario = readScenario(j);
    } catch (const Invalid& e) {
        result.error = e.what();
        result.scenario = {};
    }
    return result;
}

// Puts the file's path before the parser's message, giving for example "a.json:
// devices[1].nominalRate: 44000 is not among the device's rates". An empty file opens normally and
// then fails as invalid JSON.
ScenarioParse loadScenarioFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        ScenarioParse result;
        result.error = path + ": cannot be read";
        return result;
    }
    std::stringstream text;
    text << in.rdbuf();
    ScenarioParse result = parseScenario(text.str());
    if (!result.ok()) result.error = path + ": " + result.error;
    return result;
}

}  // namespace audioserver
