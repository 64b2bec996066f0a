// Sample buffers of both layouts, and kiv_render's conversion to 8-bit and
// 16-bit PCM.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "vesk.h"

using vesk_test::mock_value;
using vesk_test::MockSignal;

namespace {

class PcmTest : public vesk_test::LeakCheckedTest {
protected:
    // The renderer ends before the object is unloaded, because it works on signal data that the
    // object owns. Both pointers may still be null, which both calls accept.
    void release() override {
        kiv_end_sigrenderer(renderer);
        unload_kiv(object);
    }

    // A renderer of n_channels on one mock signal.
    kiv_sigrenderer *start(const MockSignal &signal, int n_channels) {
        // Ends whatever an earlier call set up, so a test can call start in a loop. The renderer
        // returned before is gone after this, and the fixture keeps ownership of the new one.
        kiv_end_sigrenderer(renderer);
        unload_kiv(object);
        const kiv_sigtype_desc *types[1] = {&vesk_test::mock_sigtype};
        void *data[1] = {vesk_test::new_mock_signal(signal)};
        object = make_kiv(-1, 0, nullptr, 1, types, data);
        renderer = kiv_start_sigrenderer(object, 0, n_channels, 0);
        return renderer;
    }

    // The one-frame PCM value of a constant mono signal.
    long render_one(vesk_sample sample, int bits, int unsign) {
        MockSignal signal;
        signal.start = sample;
        // With no step the signal stays at its start value, so the single frame rendered carries
        // exactly the sample under test.
        signal.step = 0;
        kiv_sigrenderer *sr = start(signal, 1);
        // The fill pattern shows how far the conversion writes: 16-bit output must leave out[2]
        // alone, and 8-bit output must leave out[1] alone.
        unsigned char out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        EXPECT_EQ(kiv_render(sr, bits, unsign, 1.0f, 1.0f, 1, out), 1);
        if (bits == 16) {
            EXPECT_EQ(out[2], 0xA5);
            uint16_t word;
            // Copied rather than read through a cast pointer, since a byte array need not be
            // aligned for a 16-bit word. The samples are in the machine's own byte order.
            std::memcpy(&word, out, 2);
            return unsign ? static_cast<long>(word) : static_cast<long>(static_cast<int16_t>(word));
        }
        // Any width other than 16 ends here, as one byte per sample.
        EXPECT_EQ(out[1], 0xA5);
        return unsign ? static_cast<long>(out[0]) : static_cast<long>(static_cast<int8_t>(out[0]));
    }

    kiv *object = nullptr;
    kiv_sigrenderer *renderer = nullptr;
};

TEST_F(PcmTest, ThePairLayout) {
    const long length = 7;
    const struct {
        int channels;
        // Two channels share a pointer, and an odd last channel has one to itself, so 5 channels
        // need 3 pointers.
        int pointers;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        vesk::testing::fail_allocations_after(-1);
        vesk_sample **buffer = allocate_sample_buffer(c.channels, length);
        ASSERT_NE(buffer, nullptr);
        // The samples lie in one block with no padding for an odd channel: 5 channels of 7 frames
        // take 35 samples, not 42.
        EXPECT_EQ(vesk::testing::largest_allocation(), c.channels * length * sizeof(vesk_sample));
        for (int k = 1; k < c.pointers; ++k) EXPECT_EQ(buffer[k], buffer[k - 1] + 2 * length);
        // Every sample of the block is writable (the sanitizer build checks).
        vesk_silence(buffer[0], c.channels * length);
        // Writes the last sample of the block. For 3 channels that is buffer[1][6], sample 20 of 0
        // to 20; for 4 channels it is buffer[1][13], sample 27 of 0 to 27.
        buffer[c.pointers - 1][(c.channels % 2 ? 1 : 2) * length - 1] = 1;
        destroy_sample_buffer(buffer);
    }
}

TEST_F(PcmTest, ThePlanarLayout) {
    const long length = 5;
    vesk_sample **buffer = create_sample_buffer(3, length);
    ASSERT_NE(buffer, nullptr);
    // Here each channel has its own pointer, one length after the last, unlike the pair layout
    // where a pointer covers two interleaved channels.
    EXPECT_EQ(buffer[1], buffer[0] + length);
    EXPECT_EQ(buffer[2], buffer[1] + length);
    buffer[2][length - 1] = 1;
    destroy_sample_buffer(buffer);
    destroy_sample_buffer(nullptr);
}

TEST_F(PcmTest, BuffersThatCannotBeMadeGiveNull) {
    const struct {
        int channels;
        // Covers channel counts of zero and below, a negative length, and sizes whose product
        // doesn't fit. The function must notice the overflow, since a wrapped product could ask
        // for a small block and succeed.
        long length;
    } cases[] = {{0, 10}, {-1, 10}, {INT_MIN, 10}, {2, -1}, {INT_MAX, LONG_MAX}, {1, LONG_MAX}};
    for (const auto &c : cases) {
        // LONG_MAX samples overflow the size only where long is as wide as
        // size_t (with 64-bit Windows it is 8 GB, which may be granted).
        if (c.channels == 1 && sizeof(long) < sizeof(std::size_t)) continue;
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(allocate_sample_buffer(c.channels, c.length), nullptr);
        EXPECT_EQ(create_sample_buffer(c.channels, c.length), nullptr);
    }
    // A length of 0 is a valid request and not a failure: the result is a real buffer that must be
    // destroyed like any other.
    vesk_sample **empty = allocate_sample_buffer(2, 0);
    EXPECT_NE(empty, nullptr);
    destroy_sample_buffer(empty);
}

TEST_F(PcmTest, BuffersWhenMemoryRunsOut) {
    // Each function allocates twice, so limits of 0 and 1 make first one and then the other
    // allocation fail. In the second round the first block has to be released again, or the leak
    // check would find it.
    for (long successes = 0; successes < 2; ++successes) {
        vesk::testing::fail_allocations_after(successes);
        EXPECT_EQ(allocate_sample_buffer(2, 10), nullptr);
        // Set again because the call above has used up the allowance.
        vesk::testing::fail_allocations_after(successes);
        EXPECT_EQ(create_sample_buffer(2, 10), nullptr);
    }
}

TEST_F(PcmTest, SilenceClearsExactlyTheCount) {
    vesk_sample samples[5] = {1, 2, 3, 4, 5};
    // Clears indexes 1 to 3, so the samples on both sides show an overrun in either direction.
    vesk_silence(samples + 1, 3);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[3], 0);
    EXPECT_EQ(samples[4], 5);
    vesk_silence(samples, 0);
    EXPECT_EQ(samples[0], 1);
}

TEST_F(PcmTest, SixteenBitConversion) {
    // The conversion adds 128, shifts right by 8 and then clips. 128 becomes 256 >> 8 = 1, 127
    // becomes 0, and -129 becomes -1 >> 8 = -1. 1 << 23 would give 32768 and is clipped to 32767,
    // while (1 << 23) - 129 reaches 32767 without clipping. Unsigned output is offset by 32768.
    const struct {
        vesk_sample sample;
        int unsign;
        long pcm;
    } cases[] = {
        {128, 0, 1},           {127, 0, 0},          {-128, 0, 0},          {-129, 0, -1},
        {1 << 23, 0, 32767},   {-(1 << 23), 0, -32768}, {INT32_MAX, 0, 32767}, {INT32_MIN, 0, -32768},
        {(1 << 23) - 129, 0, 32767}, {0, 1, 32768},   {-(1 << 23), 1, 0},    {(1 << 23) - 1, 1, 65535},
        {INT32_MAX, 1, 65535}, {INT32_MIN, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(render_one(c.sample, 16, c.unsign), c.pcm) << "unsigned " << c.unsign;
    }
}

TEST_F(PcmTest, EightBitConversionForEveryWidthButSixteen) {
    // The same rule with a shift of 16 and half a step of 32768: 32768 becomes 1, 32767 becomes 0,
    // and -32769 becomes -1. Unsigned output is offset by 128.
    const struct {
        vesk_sample sample;
        int unsign;
        long pcm;
    } cases[] = {
        {32768, 0, 1},       {32767, 0, 0},          {-32768, 0, 0},       {-32769, 0, -1},
        {1 << 23, 0, 127},   {-(1 << 23), 0, -128},  {INT32_MAX, 0, 127},  {INT32_MIN, 0, -128},
        {0, 1, 128},         {-(1 << 23), 1, 0},     {INT32_MAX, 1, 255},
    };
    // The width is not validated: 24, 0 and even -16 give the same bytes as 8.
    for (int bits : {8, 24, 0, -16}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.sample);
            EXPECT_EQ(render_one(c.sample, bits, c.unsign), c.pcm) << "bits " << bits << " unsigned " << c.unsign;
        }
    }
}

// Long blocks, converted many samples at a time, give what the rounding and
// clipping of each sample alone give: ramps over the whole 32-bit range, and
// step by step across zero and the clipping points, so that every low-bit
// pattern meets the rounding.
TEST_F(PcmTest, LongBlocksConvertEverySampleAsOneSampleAlone) {
    // The reference result for one sample, worked out in 64 bits so that adding half a step to
    // INT32_MAX can't overflow.
    const auto expected = [](int64_t sample, int bits, int unsign) {
        const int shift = bits == 16 ? 8 : 16;
        const int64_t limit = bits == 16 ? 32767 : 127;
        int64_t value = (sample + (int64_t(1) << (shift - 1))) >> shift;
        value = value > limit ? limit : (value < -limit - 1 ? -limit - 1 : value);
        // Flips the sign bit, which moves the signed range up by half: at 8 bits, -128 becomes 0,
        // 0 becomes 128 and 127 becomes 255.
        if (unsign) value ^= limit + 1;
        return bits == 16 ? static_cast<long>(unsign ? static_cast<uint16_t>(value) : static_cast<int16_t>(value))
                          : static_cast<long>(unsign ? static_cast<uint8_t>(value) : static_cast<int8_t>(value));
    };
    const struct {
        const char *name;
        // The step of 2047 is odd, so the long ramps run through every pattern of the low 16 bits.
        // Their last value is 2047 * 1048575 = 2146433025 above the start, which keeps both inside
        // the 32-bit range.
        vesk_sample start, step;
        long frames;
    } ramps[] = {
        {"lower half of the range", INT32_MIN, 2047, 1L << 20},
        {"upper half of the range", 0, 2047, 1L << 20},
        {"across zero", -70000, 1, 140001},
        {"across the upper clip", (1 << 23) - 70000, 1, 140001},
        {"across the lower clip", -(1 << 23) - 70000, 1, 140001},
        {"up to the 32-bit limit", INT32_MAX - 5000, 1, 5001},
    };
    const long block = 4093;  // not a multiple of any vector width
    for (const auto &ramp : ramps)
        for (int n_channels : {1, 2, 3})
            for (int bits : {8, 16})
                for (int unsign : {0, 1}) {
                    SCOPED_TRACE(std::string(ramp.name) + ", channels " + std::to_string(n_channels) + ", bits " +
                                 std::to_string(bits) + ", unsigned " + std::to_string(unsign));
                    MockSignal signal;
                    signal.start = ramp.start;
                    signal.step = ramp.step;
                    // Further channels run the same ramp a frame ahead.
                    signal.channel_step = ramp.step;
                    kiv_sigrenderer *sr = start(signal, n_channels);
                    // Channel 2 runs two frames ahead, so the ramp is cut by that much. On the
                    // last ramp with 3 channels, frame 4998 of channel 2 lands exactly on
                    // INT32_MAX, and one more would overflow.
                    const long frames = ramp.frames - (n_channels - 1);
                    // Sized for 16-bit output, which leaves room to spare at 8 bits.
                    std::vector<unsigned char> out(static_cast<std::size_t>(n_channels * block * 2));
                    long mismatches = 0;
                    // The blocks follow on from one another in one renderer, so the last is
                    // usually shorter than the others. The test gives up after 5 mismatches to
                    // keep a systematic error from flooding the output.
                    for (long done = 0; done < frames && mismatches < 5;) {
                        const long size = std::min(block, frames - done);
                        // An assertion, because a short render would leave old bytes in the buffer
                        // to be compared.
                        ASSERT_EQ(kiv_render(sr, bits, unsign, 1.0f, 1.0f, size, out.data()), size);
                        for (long i = 0; i < size * n_channels && mismatches < 5; ++i) {
                            const int channel = static_cast<int>(i % n_channels);
                            const long frame = done + i / n_channels;
                            // Rebuilds the input from the output index. With 3 channels, i = 7 is
                            // channel 1 of frame 2 in the block, which carries the ramp's value
                            // for frame 3.
                            const int64_t sample = int64_t(ramp.start) + int64_t(frame + channel) * ramp.step;
                            long actual;
                            if (bits == 16) {
                                uint16_t word;
                                std::memcpy(&word, out.data() + 2 * i, 2);
                                actual = unsign ? static_cast<long>(word) : static_cast<long>(static_cast<int16_t>(word));
                            } else {
                                actual = unsign ? static_cast<long>(out[static_cast<std::size_t>(i)])
                                                : static_cast<long>(static_cast<int8_t>(out[static_cast<std::size_t>(i)]));
                            }
                            if (actual != expected(sample, bits, unsign)) {
                                ADD_FAILURE() << "sample " << sample << " gives " << actual;
                                ++mismatches;
                            }
                        }
                        done += size;
                    }
                }
}

TEST_F(PcmTest, ASignalThatEndsEarlyWritesOnlyItsFrames) {
    MockSignal signal;
    signal.frames = 10;
    signal.start = 256;
    signal.step = 256;
    // 1 << 16 comes out as 256 at 16 bits, so the right channel reads 257 to 266 while the left
    // reads 1 to 10, and swapped channels would show.
    signal.channel_step = 1 << 16;
    kiv_sigrenderer *sr = start(signal, 2);
    std::vector<int16_t> out(200, 0x5555);
    EXPECT_EQ(kiv_render(sr, 16, 0, 1.0f, 1.0f, 100, out.data()), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[2 * i], i + 1);
        EXPECT_EQ(out[2 * i + 1], i + 1 + 256);
    }
    // Ten frames of two channels fill indexes 0 to 19. From index 20 on the fill value must
    // survive, although 100 frames were asked for.
    EXPECT_EQ(out[20], 0x5555);
    EXPECT_EQ(out[199], 0x5555);
    // The position follows the frames delivered, not the frames requested.
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 10);
}

// With more channels than a pair, every frame's channels still follow one
// another in order.
TEST_F(PcmTest, FramesStayInterleavedForEveryChannelCount) {
    for (int n_channels : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(n_channels);
        MockSignal signal;
        signal.start = 0;
        signal.step = 1 << 16;
        // Channel j of frame i comes out as 20 * j + i, so every output value is different. The
        // largest is 4 * 20 + 3 = 83, below the clipping point of 127 and distinct from the marker
        // 99.
        signal.channel_step = 20 << 16;
        kiv_sigrenderer *sr = start(signal, n_channels);
        const long size = 4;
        // The one extra element catches a write past the last frame.
        std::vector<int8_t> out(static_cast<std::size_t>(n_channels * size + 1), 99);
        EXPECT_EQ(kiv_render(sr, 8, 0, 1.0f, 1.0f, size, out.data()), size);
        for (long i = 0; i < size; ++i)
            for (int j = 0; j < n_channels; ++j)
                EXPECT_EQ(out[static_cast<std::size_t>(i * n_channels + j)], mock_value(signal, j, i) >> 16)
                    << "frame " << i << " channel " << j;
        EXPECT_EQ(out.back(), 99);
    }
}

// What the analyser was told in its latest call. The buffer pointer is reduced to a flag, because
// the buffer is temporary to the render call.
struct Seen {
    int calls = 0;
    bool had_buffer = false;
    int n_channels = 0;
    long length = 0;
};

// A sample analyser that records its arguments in the Seen passed as callback data.
void see(void *data, const vesk_sample *const *samples, int n_channels, long length) {
    auto *seen = static_cast<Seen *>(data);
    ++seen->calls;
    seen->had_buffer = samples != nullptr;
    seen->n_channels = n_channels;
    seen->length = length;
}

TEST_F(PcmTest, RenderPassesThroughTheAnalyser) {
    kiv_sigrenderer *sr = start(MockSignal{}, 2);
    Seen seen;
    kiv_sigrenderer_set_sample_analyser_callback(sr, see, &seen);
    int16_t out[8];
    // Four frames at a delta of 0.5 move the position by 2, while the analyser is told of all 4
    // frames.
    EXPECT_EQ(kiv_render(sr, 16, 1, 1.0f, 0.5f, 4, out), 4);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.had_buffer);
    EXPECT_EQ(seen.n_channels, 2);
    EXPECT_EQ(seen.length, 4);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 2);
}

TEST_F(PcmTest, RenderWithoutARendererOrMemory) {
    unsigned char out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(kiv_render(nullptr, 16, 0, 1.0f, 1.0f, 4, out), 0);
    kiv_sigrenderer *sr = start(MockSignal{}, 2);
    // kiv_render needs a temporary sample buffer, which takes two allocations. If either fails it
    // returns 0 before it has touched the output or moved the position.
    for (long successes = 0; successes < 2; ++successes) {
        vesk::testing::fail_allocations_after(successes);
        EXPECT_EQ(kiv_render(sr, 8, 0, 1.0f, 1.0f, 4, out), 0);
    }
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 0);
}

}  // namespace
