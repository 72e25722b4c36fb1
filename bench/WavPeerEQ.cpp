// Our equalizer and the distribution's LADSPA equalizers over the same WAV file, in process and in
// blocks of 512 frames, with the same seven bands and gains. The clock runs around each block's
// run call alone (ours: the equalizer's process), so the figure leaves out file I/O and the block
// copies every peer pays alike. `copy` moves the blocks through the same buffers without running
// the peer: a file-to-file run less its copy leaves the processing alone.
//
//   quorra_wav_peer_eq ours|lsp|swh copy|eq IN.wav OUT.wav GAIN_DB x7
//
// Prints "key value" lines (plugin, latency_frames, run_ns_per_frame, note). A peer whose plug-in
// is not on the machine prints "not installed" and exits with 3.

#include <dirent.h>
#include <dlfcn.h>
#include <ladspa.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/support/FloatWav.h"
#include "driver/dsp/BiquadDesign.h"
#include "driver/dsp/EQBlock.h"

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kChannels = 2;
constexpr int kNotInstalled = 3;
using Gains = std::array<float, driver::dsp::kEQBands.size()>;

// One peer over interleaved stereo blocks: `load` takes a block in, `run` processes it (the timed
// part), `store` hands back the processed block, or the loaded one when `ran` is false.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void load(const float* frames, std::uint32_t n) = 0;
    virtual void run(std::uint32_t n) = 0;
    virtual void store(float* frames, std::uint32_t n, bool ran) = 0;
};

class OurEQ final : public Peer {
public:
    OurEQ(double rate, const Gains& gains) : block_(std::size_t{kBlock} * kChannels) {
        for (std::uint32_t b = 0; b < gains.size(); ++b) eq_.setBandGainDb(b, gains[b]);
        eq_.prepare(rate, kChannels, kBlock);
        eq_.updateCoefficients();
    }
    void load(const float* frames, std::uint32_t n) override { std::memcpy(block_.data(), frames, sizeof(float) * n * kChannels); }
    void run(std::uint32_t n) override { eq_.process(block_.data(), n, kChannels); }
    void store(float* frames, std::uint32_t n, bool) override { std::memcpy(frames, block_.data(), sizeof(float) * n * kChannels); }

private:
    driver::DriverDSPEQBlock eq_;
    std::vector<float> block_;
};

// A LADSPA library held open while its instances live.
class Library {
public:
    // The first library in the system's plug-in folders whose file name starts with `filePrefix`
    // and which holds `label`; null when there is none.
    static std::unique_ptr<Library> find(const std::string& filePrefix, const std::string& label) {
        for (const char* folder : {"/usr/lib/ladspa", "/usr/local/lib/ladspa"}) {
            DIR* dir = opendir(folder);
            if (dir == nullptr) continue;
            std::vector<std::string> names;
            while (const dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name.starts_with(filePrefix) && name.ends_with(".so")) names.push_back(name);
            }
            closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const std::string path = std::string(folder) + "/" + name;
                void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (dl == nullptr) continue;
                auto* fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(dl, "ladspa_descriptor"));
                for (unsigned long i = 0; fn != nullptr; ++i) {
                    const LADSPA_Descriptor* d = fn(i);
                    if (d == nullptr) break;
                    if (label == d->Label) return std::unique_ptr<Library>(new Library(dl, d, name));
                }
                dlclose(dl);
            }
        }
        return nullptr;
    }
    ~Library() { dlclose(dl_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const LADSPA_Descriptor& descriptor() const { return *d_; }
    const std::string& file() const { return file_; }

private:
    Library(void* dl, const LADSPA_Descriptor* d, std::string file) : dl_(dl), d_(d), file_(std::move(file)) {}
    void* dl_;
    const LADSPA_Descriptor* d_;
    std::string file_;
};

// The value a host gives a control port it leaves alone, from the port's range hint.
float defaultValue(const LADSPA_PortRangeHint& hint, double rate) {
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? rate : 1.0;
    const double lo = hint.LowerBound * scale, hi = hint.UpperBound * scale;
    auto between = [&](double w) {  // w of the way from lo to hi, geometrically on a log port
        if (LADSPA_IS_HINT_LOGARITHMIC(h) && lo > 0 && hi > 0) return std::exp(std::log(lo) * (1 - w) + std::log(hi) * w);
        return lo * (1 - w) + hi * w;
    };
    double v = 0.0;
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM: v = lo; break;
        case LADSPA_HINT_DEFAULT_LOW: v = between(0.25); break;
        case LADSPA_HINT_DEFAULT_MIDDLE: v = between(0.5); break;
        case LADSPA_HINT_DEFAULT_HIGH: v = between(0.75); break;
        case LADSPA_HINT_DEFAULT_MAXIMUM: v = hi; break;
        case LADSPA_HINT_DEFAULT_1: v = 1.0; break;
        case LADSPA_HINT_DEFAULT_100: v = 100.0; break;
        case LADSPA_HINT_DEFAULT_440: v = 440.0; break;
        default: v = LADSPA_IS_HINT_BOUNDED_BELOW(h) && lo > 0 ? lo : 0.0; break;
    }
    return static_cast<float>(LADSPA_IS_HINT_INTEGER(h) ? std::round(v) : v);
}

// One instance with every control port connected to a value of its own (its default until set)
// and its audio ports to planar buffers of one block, in the order the plug-in lists them.
class Instance {
public:
    Instance(const Library& library, double rate, const std::vector<float*>& inputs, const std::vector<float*>& outputs)
        : d_(library.descriptor()), values_(d_.PortCount, 0.0f) {
        handle_ = d_.instantiate(&d_, static_cast<unsigned long>(rate));
        if (handle_ == nullptr) return;
        std::size_t nextInput = 0, nextOutput = 0;
        for (unsigned long p = 0; p < d_.PortCount; ++p) {
            const LADSPA_PortDescriptor pd = d_.PortDescriptors[p];
            float* where = &values_[p];
            if (LADSPA_IS_PORT_AUDIO(pd)) {
                const bool input = LADSPA_IS_PORT_INPUT(pd);
                const std::vector<float*>& side = input ? inputs : outputs;
                std::size_t& next = input ? nextInput : nextOutput;
                if (next == side.size()) {
                    error_ = "more audio ports than buffers";
                    return;
                }
                where = side[next++];
            } else if (LADSPA_IS_PORT_INPUT(pd)) {
                values_[p] = defaultValue(d_.PortRangeHints[p], rate);
            }
            d_.connect_port(handle_, p, where);
        }
        if (nextInput != inputs.size() || nextOutput != outputs.size()) error_ = "fewer audio ports than buffers";
    }
    ~Instance() {
        if (handle_ == nullptr) return;
        if (active_ && d_.deactivate != nullptr) d_.deactivate(handle_);
        d_.cleanup(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Empty once the instance is ready to run.
    const std::string& error() const { return handle_ == nullptr ? kNoInstance : error_; }

    // The control port named `name` exactly, or -1.
    long port(const std::string& name) const {
        for (unsigned long p = 0; p < d_.PortCount; ++p)
            if (LADSPA_IS_PORT_CONTROL(d_.PortDescriptors[p]) && name == d_.PortNames[p]) return static_cast<long>(p);
        return -1;
    }
    // Sets an input control port; a missing port is an error, as the plug-in would run with a
    // setting other than the one asked for.
    void set(const std::string& name, float value) {
        const long p = port(name);
        if (p < 0 || !LADSPA_IS_PORT_INPUT(d_.PortDescriptors[p])) {
            if (error_.empty()) error_ = "no control input \"" + name + "\"";
            return;
        }
        values_[static_cast<std::size_t>(p)] = value;
    }
    float value(long p) const { return values_[static_cast<std::size_t>(p)]; }
    const char* portName(unsigned long p) const { return d_.PortNames[p]; }
    unsigned long portCount() const { return d_.PortCount; }
    bool isControlInput(unsigned long p) const {
        return LADSPA_IS_PORT_CONTROL(d_.PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(d_.PortDescriptors[p]);
    }

    void activate() {
        if (d_.activate != nullptr) d_.activate(handle_);
        active_ = true;
    }
    void run(std::uint32_t n) { d_.run(handle_, n); }

private:
    inline static const std::string kNoInstance = "instantiate failed";
    const LADSPA_Descriptor& d_;
    std::vector<float> values_;
    LADSPA_Handle handle_ = nullptr;
    bool active_ = false;
    std::string error_;
};

// The plug-in side of a LADSPA peer: planar input and output buffers per channel.
class LadspaPeer : public Peer {
public:
    void load(const float* frames, std::uint32_t n) override {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < kChannels; ++c) in_[c][i] = frames[i * kChannels + c];
    }
    void store(float* frames, std::uint32_t n, bool ran) override {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const std::vector<float>& from = ran ? out_[c] : in_[c];
            for (std::uint32_t i = 0; i < n; ++i) frames[i * kChannels + c] = from[i];
        }
    }
    virtual std::string plugin() const = 0;
    virtual std::string error() const = 0;
    virtual std::vector<std::string> notes() const = 0;

protected:
    std::array<std::vector<float>, kChannels> in_{std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::array<std::vector<float>, kChannels> out_{std::vector<float>(kBlock), std::vector<float>(kBlock)};
};

// The shelves are given by slope; the peer's shelves take a Q, the cookbook's
//   1/Q = sqrt((A + 1/A) (1/S - 1) + 2)   with A = 10^(dB/40).
double shelfQ(double slope, double gainDb) {
    const double A = std::pow(10.0, gainDb / 40.0);
    return 1.0 / std::sqrt(std::max((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0, 1e-9));
}

// A parametric equalizer of up to 16 free bands, one stereo instance, run as IIR filters.
class LspEQ final : public LadspaPeer {
public:
    static constexpr const char* kLabel = "http://lsp-plug.in/plugins/ladspa/para_equalizer_x16_stereo";
    // Its filter types and the one filter mode whose bands are the cookbook's biquads.
    enum Type { kBell = 1, kHiShelf = 3, kLoShelf = 5 };
    static constexpr float kMode = 6;  // "APO (DR)"

    LspEQ(std::unique_ptr<Library> library, double rate, const Gains& gains)
        : library_(std::move(library)),
          instance_(*library_, rate, {in_[0].data(), in_[1].data()}, {out_[0].data(), out_[1].data()}) {
        instance_.set("Equalizer mode", 0);  // IIR
        for (std::size_t b = 0; b < gains.size(); ++b) {
            const driver::dsp::BandShape& band = driver::dsp::kEQBands[b];
            const std::string k = std::to_string(b);
            const bool peak = band.type == driver::dsp::BandType::Peaking;
            const float type = peak ? kBell : band.type == driver::dsp::BandType::LowShelf ? kLoShelf : kHiShelf;
            instance_.set("Filter type " + k, type);
            instance_.set("Filter mode " + k, kMode);
            instance_.set("Filter slope " + k, 0);  // one biquad
            instance_.set("Frequency " + k + " (Hz)", static_cast<float>(band.centreHz));
            instance_.set("Gain " + k + " (G)", std::pow(10.0f, gains[b] / 20.0f));
            instance_.set("Quality factor " + k, static_cast<float>(peak ? band.q : shelfQ(band.shelfSlope, gains[b])));
        }
        if (instance_.error().empty()) instance_.activate();
    }
    void run(std::uint32_t n) override { instance_.run(n); }
    std::string plugin() const override { return library_->file() + " " + kLabel; }
    std::string error() const override { return instance_.error(); }
    std::vector<std::string> notes() const override {
        return {"every band as ours (bell and shelves, filter mode APO (DR), slope x1); the shelves' slope given "
                "as the equivalent Q at each band's gain"};
    }

private:
    std::unique_ptr<Library> library_;
    Instance instance_;
};

// The cookbook's two forms of a peak: alpha = sin w0 / (2 Q), and by bandwidth in octaves
//   alpha = sin w0 sinh(ln 2 / 2 BW w0 / sin w0),
// so the bandwidth that gives the same filter as Q at this centre and rate is
//   BW = 2 / ln 2 asinh(1 / (2 Q)) sin w0 / w0.
double bandwidthOctaves(double q, double centreHz, double rate) {
    const double w0 = 2.0 * std::numbers::pi * centreHz / rate;
    return 2.0 / std::numbers::ln2 * std::asinh(1.0 / (2.0 * q)) * std::sin(w0) / w0;
}

// A parametric equalizer of a low shelf, three peaks and a high shelf, and single peaks after it
// for the rest of our peaks; mono, so one such chain a channel. Its shelves take the cookbook's
// slope as ours do, its peaks a bandwidth in octaves.
class SwhEQ final : public LadspaPeer {
public:
    static constexpr const char* kTripleLabel = "triplePara";
    static constexpr const char* kSingleLabel = "singlePara";
    static constexpr std::size_t kTriplePeaks = 3;

    SwhEQ(std::unique_ptr<Library> triple, std::unique_ptr<Library> single, double rate, const Gains& gains)
        : triple_(std::move(triple)), single_(std::move(single)) {
        const auto peaks = static_cast<std::size_t>(std::count_if(driver::dsp::kEQBands.begin(), driver::dsp::kEQBands.end(),
            [](const driver::dsp::BandShape& band) { return band.type == driver::dsp::BandType::Peaking; }));
        const std::size_t singles = peaks > kTriplePeaks ? peaks - kTriplePeaks : 0;
        inner_.reserve(std::size_t{kChannels} * singles);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            // in -> triple -> single ... -> out, each stage into a buffer of its own.
            std::vector<float*> between{in_[c].data()};
            for (std::size_t s = 0; s < singles; ++s) between.push_back(inner_.emplace_back(kBlock).data());
            between.push_back(out_[c].data());
            chain_.push_back(std::make_unique<Instance>(*triple_, rate, std::vector<float*>{between[0]},
                                                        std::vector<float*>{between[1]}));
            for (std::size_t s = 0; s < singles; ++s)
                chain_.push_back(std::make_unique<Instance>(*single_, rate, std::vector<float*>{between[s + 1]},
                                                            std::vector<float*>{between[s + 2]}));
        }
        // The triple's ports carry a prefix ("Band 2 gain (dB)"), the single's none ("Gain (dB)").
        const std::size_t stages = chain_.size() / kChannels;
        std::size_t peak = 0;
        for (std::size_t b = 0; b < gains.size(); ++b) {
            const driver::dsp::BandShape& band = driver::dsp::kEQBands[b];
            const bool isPeak = band.type == driver::dsp::BandType::Peaking;
            const std::size_t stage = isPeak && peak >= kTriplePeaks ? 1 + peak - kTriplePeaks : 0;
            std::string prefix = band.type == driver::dsp::BandType::LowShelf ? "Low-shelving " : "High-shelving ";
            if (isPeak) prefix = stage == 0 ? "Band " + std::to_string(peak + 1) + " " : "";
            const std::string widthPort = !isPeak ? "slope" : stage == 0 ? "bandwidth (octaves)" : "Bandwidth (octaves)";
            const double width = isPeak ? bandwidthOctaves(band.q, band.centreHz, rate) : band.shelfSlope;
            if (isPeak) ++peak;
            for (std::uint32_t c = 0; c < kChannels; ++c) {
                Instance& instance = *chain_[c * stages + stage];
                instance.set(prefix + (stage == 0 ? "gain (dB)" : "Gain (dB)"), gains[b]);
                instance.set(prefix + (stage == 0 ? "frequency (Hz)" : "Frequency (Hz)"), static_cast<float>(band.centreHz));
                instance.set(prefix + widthPort, static_cast<float>(width));
            }
            // "150 Hz Q 0.85 -> triplePara Band 1 bandwidth (octaves) 1.6120"
            char text[128];
            std::snprintf(text, sizeof text, "%.0f Hz %s %.2f -> %s%s %s%s %.4f", band.centreHz, isPeak ? "Q" : "slope",
                          isPeak ? band.q : band.shelfSlope, stage == 0 ? kTripleLabel : kSingleLabel,
                          stage == 0 ? "" : (" " + std::to_string(stage)).c_str(), prefix.c_str(), widthPort.c_str(), width);
            mapping_ += (b == 0 ? "" : "; ") + std::string(text);
        }
        // A band of the triple that ours leave unset would stay at its default, a band not ours.
        if (peaks < kTriplePeaks) mappingError_ = "fewer peaks than the parametric equalizer has";
        for (auto& instance : chain_)
            if (instance->error().empty()) instance->activate();
    }
    void run(std::uint32_t n) override {
        for (auto& instance : chain_) instance->run(n);
    }
    std::string plugin() const override {
        const std::size_t singles = chain_.size() / kChannels - 1;
        return triple_->file() + " " + kTripleLabel + ", then " + std::to_string(singles) + " x " + single_->file() + " " +
               kSingleLabel + ", a chain a channel";
    }
    std::string error() const override {
        for (const auto& instance : chain_)
            if (!instance->error().empty()) return instance->error();
        return mappingError_;
    }
    std::vector<std::string> notes() const override {
        return {"every band as ours: " + mapping_,
                "a peak's Q given as the cookbook's bandwidth in octaves at its centre and rate, "
                "BW = 2 / ln 2 * asinh(1 / (2 Q)) * sin(w0) / w0"};
    }

private:
    std::unique_ptr<Library> triple_;
    std::unique_ptr<Library> single_;
    std::vector<std::vector<float>> inner_;
    std::vector<std::unique_ptr<Instance>> chain_;  // channel by channel, each in chain order
    std::string mapping_;
    std::string mappingError_;
};

// Makes the peer named `name`: 0 when it is ready, kNotInstalled, or 1 on an error (printed).
int makePeer(const std::string& name, double rate, const Gains& gains, std::unique_ptr<Peer>& peer, std::string& plugin,
             std::vector<std::string>& notes) {
    if (name == "ours") {
        peer = std::make_unique<OurEQ>(rate, gains);
        plugin = "ours";
        return 0;
    }
    std::unique_ptr<LadspaPeer> ladspa;
    if (name == "lsp") {
        if (auto library = Library::find("lsp-plugins-ladspa", LspEQ::kLabel))
            ladspa = std::make_unique<LspEQ>(std::move(library), rate, gains);
    } else {
        auto triple = Library::find("triple_para_", SwhEQ::kTripleLabel);
        auto single = Library::find("single_para_", SwhEQ::kSingleLabel);
        if (triple != nullptr && single != nullptr)
            ladspa = std::make_unique<SwhEQ>(std::move(triple), std::move(single), rate, gains);
    }
    if (ladspa == nullptr) {
        std::printf("not installed\n");
        return kNotInstalled;
    }
    plugin = ladspa->plugin();
    if (!ladspa->error().empty()) {
        std::fprintf(stderr, "%s: %s\n", plugin.c_str(), ladspa->error().c_str());
        return 1;
    }
    notes = ladspa->notes();
    peer = std::move(ladspa);
    return 0;
}

// The frame at which an impulse comes out of a peer set flat: what its output lags by. Measured
// rather than taken from the plug-in, whose reported latency need not be its real one.
std::uint32_t measureLag(Peer& flat) {
    constexpr std::uint32_t kLongest = 16 * kBlock;
    std::vector<float> block(std::size_t{kBlock} * kChannels);
    std::uint32_t lag = 0;
    float peak = 0.0f;
    for (std::uint32_t at = 0; at < kLongest; at += kBlock) {
        std::fill(block.begin(), block.end(), 0.0f);
        if (at == 0) std::fill_n(block.begin(), kChannels, 1.0f);
        flat.load(block.data(), kBlock);
        flat.run(kBlock);
        flat.store(block.data(), kBlock, true);
        for (std::uint32_t i = 0; i < kBlock; ++i)
            if (std::abs(block[std::size_t{i} * kChannels]) > peak) peak = std::abs(block[std::size_t{i} * kChannels]), lag = at + i;
    }
    return lag;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 + static_cast<int>(Gains{}.size())) {
        std::fprintf(stderr, "usage: %s ours|lsp|swh copy|eq IN.wav OUT.wav [7 band gains in dB]\n", argv[0]);
        return 2;
    }
    const std::string peerName = argv[1], mode = argv[2];
    if ((peerName != "ours" && peerName != "lsp" && peerName != "swh") || (mode != "copy" && mode != "eq")) {
        std::fprintf(stderr, "unknown peer or mode: %s %s\n", argv[1], argv[2]);
        return 2;
    }
    Gains gains{};
    for (std::size_t b = 0; b < gains.size(); ++b) gains[b] = std::strtof(argv[5 + b], nullptr);
    benchwav::Audio audio;
    std::string error;
    if (!benchwav::read(argv[3], audio, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (audio.channels != kChannels) {
        std::fprintf(stderr, "%s: stereo only\n", argv[3]);
        return 1;
    }

    std::unique_ptr<Peer> peer;
    std::string plugin;
    std::vector<std::string> notes;
    const int status = makePeer(peerName, audio.rate, gains, peer, plugin, notes);
    if (status != 0) return status;
    std::printf("plugin %s\n", plugin.c_str());

    // Measured in both modes, so that a run less its copy leaves the measurement out too.
    std::uint32_t lag = 0;
    {
        std::unique_ptr<Peer> flat;
        std::string unused;
        std::vector<std::string> unusedNotes;
        if (makePeer(peerName, audio.rate, Gains{}, flat, unused, unusedNotes) != 0) return 1;
        lag = measureLag(*flat);
    }

    const bool run = mode == "eq";
    const std::uint32_t frames = static_cast<std::uint32_t>(audio.samples.size() / kChannels);
    std::chrono::steady_clock::duration inRun{};
    for (std::uint32_t at = 0; at < frames; at += kBlock) {
        const std::uint32_t n = std::min(kBlock, frames - at);
        float* p = audio.samples.data() + std::size_t{at} * kChannels;
        peer->load(p, n);
        if (run) {
            const auto start = std::chrono::steady_clock::now();
            peer->run(n);
            inRun += std::chrono::steady_clock::now() - start;
        }
        peer->store(p, n, run);
    }
    // A peer that lags is run on over silence for as long, untimed, and its output moved back by
    // the lag, so the file lines up with the input for the comparison of outputs.
    if (run && lag > 0) {
        std::vector<float> tail(std::size_t{lag} * kChannels, 0.0f);
        for (std::uint32_t at = 0; at < lag; at += kBlock) {
            const std::uint32_t n = std::min(kBlock, lag - at);
            float* p = tail.data() + std::size_t{at} * kChannels;
            peer->load(p, n);
            peer->run(n);
            peer->store(p, n, true);
        }
        audio.samples.insert(audio.samples.end(), tail.begin(), tail.end());
        audio.samples.erase(audio.samples.begin(), audio.samples.begin() + static_cast<std::ptrdiff_t>(tail.size()));
    }
    if (!benchwav::write(argv[4], audio)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    if (run) std::printf("latency_frames %u\n", lag);
    if (run && frames > 0)
        std::printf("run_ns_per_frame %.3f\n", std::chrono::duration<double, std::nano>(inRun).count() / frames);
    for (const std::string& note : notes) std::printf("note %s\n", note.c_str());
    return 0;
}
