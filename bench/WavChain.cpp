// The plug-in's equalizer or whole signal chain over a WAV file, in callback-sized blocks, so
// its cost can be set beside another program doing the same to the same file (file I/O on both
// sides). `copy` reads and writes only: subtracting it leaves the processing alone.
//
//   quorra_wav_chain copy|eq|chain IN.wav OUT.wav [GAIN_DB x7]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/FloatWav.h"
#include "driver/dsp/DSPPipeline.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 11) {
        std::fprintf(stderr, "usage: %s copy|eq|chain IN.wav OUT.wav [7 band gains in dB]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode != "copy" && mode != "eq" && mode != "chain") {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    benchwav::Audio audio;
    std::string error;
    if (!benchwav::read(argv[2], audio, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    constexpr std::uint32_t kBlock = 512;
    driver::DriverDSPPipeline pipeline;
    for (std::uint32_t b = 0; argc == 11 && b < 7; ++b) pipeline.eq().setBandGainDb(b, std::strtof(argv[4 + b], nullptr));
    pipeline.prepare(audio.rate, audio.channels, kBlock);

    if (mode != "copy") {
        const std::uint32_t frames = static_cast<std::uint32_t>(audio.samples.size() / audio.channels);
        for (std::uint32_t at = 0; at < frames; at += kBlock) {
            const std::uint32_t n = std::min(kBlock, frames - at);
            float* p = audio.samples.data() + std::size_t{at} * audio.channels;
            if (mode == "eq") pipeline.eq().process(p, n, audio.channels);
            else pipeline.process(p, n, audio.channels);
        }
    }
    if (!benchwav::write(argv[3], audio)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
