// Signal renderers over the mock signal type: starting, the position
// advance, the sample analyser, the planar host buffers, and ownership of
// renderer data.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/leak_checked_test.h"
#include "support/mock_signal.h"
#include "vesk.h"

using vesk_test::mock_sigtype;
using vesk_test::mock_sigtype_id;
using vesk_test::mock_stats;
using vesk_test::mock_value;
using vesk_test::MockRenderer;
using vesk_test::MockSignal;

namespace {

class SigrendererTest : public vesk_test::LeakCheckedTest {
protected:
    void SetUp() override {
        vesk_test::reset_mock_stats();
        LeakCheckedTest::SetUp();
    }
    // Unloads the object alone. Renderers are ended by the tests, and that has to happen first
    // because they use the object's signal.
    void release() override { unload_kiv(object); }

    // The object under test: one mock signal of the given description.
    kiv *make(const MockSignal &signal, const kiv_sigtype_desc *type = &mock_sigtype) {
        const kiv_sigtype_desc *types[1] = {type};
        void *data[1] = {vesk_test::new_mock_signal(signal)};
        // Kept in the fixture so that release can unload it. A test that calls make again must
        // first unload the old object and set the pointer to null.
        object = make_kiv(-1, 0, nullptr, 1, types, data);
        return object;
    }

    kiv *object = nullptr;
};

// Frame i of channel j carries 1000 + 256 * i + 100000 * j, so frame 4 of channel 1 is 102024.
// Channels and frames can't be confused in short blocks. A frame count of -1 makes a signal
// without end.
MockSignal ramp(long frames = -1) {
    MockSignal signal;
    signal.frames = frames;
    signal.start = 1000;
    signal.step = 256;
    signal.channel_step = 100000;
    return signal;
}

TEST_F(SigrendererTest, StartChecksTheIndex) {
    kiv *k = make(ramp());
    EXPECT_EQ(kiv_start_sigrenderer(k, -1, 2, 0), nullptr);
    EXPECT_EQ(kiv_start_sigrenderer(k, 1, 2, 0), nullptr);
    EXPECT_EQ(kiv_start_sigrenderer(nullptr, 0, 2, 0), nullptr);
    // The index is checked before the type's start function is called, so nothing was started that
    // would need ending.
    EXPECT_EQ(mock_stats().starts, 0);
}

// The start's own look-up finds nothing, but the object is not written to:
// its table still holds the signal during the start.
TEST_F(SigrendererTest, StartHidesTheSignalFromItsOwnLookUpOnly) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 3, 777);
    ASSERT_NE(sr, nullptr);
    // The mock records what it sees from inside its start function: the table entry is there, yet
    // asking for the raw data gives null. The look-up further down shows that the data can be had
    // again afterwards.
    EXPECT_TRUE(mock_stats().start_saw_own_signal);
    EXPECT_FALSE(mock_stats().start_got_raw_sigdata);
    EXPECT_EQ(mock_stats().start_channels, 3);
    // The starting position goes to the type as well as into the renderer, so both begin at 777.
    EXPECT_EQ(mock_stats().start_position, 777);
    EXPECT_NE(kiv_get_raw_sigdata(k, 0, mock_sigtype_id), nullptr);
    EXPECT_EQ(sr->desc, &mock_sigtype);
    EXPECT_EQ(kiv_sigrenderer_get_n_channels(sr), 3);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 777);
    EXPECT_EQ(sr->subpos, 0);
    EXPECT_EQ(sr->callback, nullptr);
    EXPECT_NE(kiv_get_raw_sigrenderer(sr, mock_sigtype_id), nullptr);
    EXPECT_EQ(kiv_get_raw_sigrenderer(sr, mock_sigtype_id + 1), nullptr);
    kiv_end_sigrenderer(sr);
}

TEST_F(SigrendererTest, AFailedStartGivesNullAndPutsTheSignalBack) {
    MockSignal signal = ramp();
    signal.fail_start = true;
    kiv *k = make(signal);
    EXPECT_EQ(kiv_start_sigrenderer(k, 0, 2, 0), nullptr);
    // The failed start must leave the table entry as it was, since the object still owns the
    // signal and unloads it in release.
    EXPECT_NE(k->signal[0], nullptr);
}

TEST_F(SigrendererTest, StartWhenMemoryRunsOut) {
    kiv *k = make(ramp());
    vesk::testing::fail_allocations_after(0);
    EXPECT_EQ(kiv_start_sigrenderer(k, 0, 2, 0), nullptr);
    // The renderer record is allocated before the type's start runs. A failure here therefore
    // leaves no renderer data behind that would have to be ended.
    EXPECT_EQ(mock_stats().starts, 0);
}

TEST_F(SigrendererTest, ATypeWithoutStartHasNullRendererData) {
    kiv *k = make(ramp(), &vesk_test::mock_sigtype_no_start);
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 2, 0);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->sigrenderer, nullptr);
    EXPECT_EQ(kiv_get_raw_sigrenderer(sr, vesk_test::mock_sigtype_no_start_id), nullptr);
    // Null renderer data doesn't stop the count: all 10 frames are reported and the position
    // advances by them.
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, 1.0f, 10, nullptr), 10);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 10);
    kiv_end_sigrenderer(sr);
}

// Records an analyser call. The renderer must be filled in before the callback is installed,
// because analyse asks it for its position.
struct Analysis {
    int calls = 0;
    const vesk_sample *const *samples = nullptr;
    int n_channels = 0;
    long length = 0;
    long position_during_call = 0;
    kiv_sigrenderer *renderer = nullptr;
};

void analyse(void *data, const vesk_sample *const *samples, int n_channels, long length) {
    auto *analysis = static_cast<Analysis *>(data);
    ++analysis->calls;
    analysis->samples = samples;
    analysis->n_channels = n_channels;
    analysis->length = length;
    // Read during the callback, to find out whether the position moves before or after the
    // analyser runs.
    analysis->position_during_call = kiv_sigrenderer_get_position(analysis->renderer);
}

TEST_F(SigrendererTest, GenerateAddsTheBlockCallsTheAnalyserAndAdvances) {
    kiv *k = make(ramp(5));
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 2, 100);
    Analysis analysis;
    analysis.renderer = sr;
    kiv_sigrenderer_set_sample_analyser_callback(sr, analyse, &analysis);
    vesk_sample **buffer = allocate_sample_buffer(2, 8);
    // The type adds to the buffer instead of overwriting it, so the buffer has to start out
    // silent. The 7 written next then shows up in the sum.
    vesk_silence(buffer[0], 16);
    buffer[0][0] = 7;
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 0.5f, 1.0f, 8, buffer), 5);
    EXPECT_EQ(mock_stats().last_volume, 0.5f);
    EXPECT_EQ(mock_stats().last_size, 8);
    EXPECT_EQ(buffer[0][0], 7 + mock_value(ramp(), 0, 0)) << "the type adds to the buffer";
    // Index 9 is frame 4 of channel 1 in the interleaved pair, the last of the 5 frames. Index 10
    // would be frame 5 and stays silent.
    EXPECT_EQ(buffer[0][9], mock_value(ramp(), 1, 4));
    EXPECT_EQ(buffer[0][10], 0);
    EXPECT_EQ(analysis.calls, 1);
    EXPECT_EQ(analysis.samples, buffer);
    EXPECT_EQ(analysis.n_channels, 2);
    EXPECT_EQ(analysis.length, 5);
    // Still 100 while the analyser runs: the 5 frames are added to the position after the callback
    // returns.
    EXPECT_EQ(analysis.position_during_call, 100);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 105);

    // The signal has ended: no callback, no advance.
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, 1.0f, 8, buffer), 0);
    EXPECT_EQ(analysis.calls, 1);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 105);

    kiv_sigrenderer_set_sample_analyser_callback(sr, nullptr, nullptr);
    EXPECT_EQ(sr->callback, nullptr);
    destroy_sample_buffer(buffer);
    kiv_end_sigrenderer(sr);
}

TEST_F(SigrendererTest, TheAnalyserSeesANullBufferWhenThereIsNone) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 1, 0);
    Analysis analysis;
    analysis.renderer = sr;
    // A pointer that isn't null to begin with, so that the null found later must have come from
    // the callback. It is never followed.
    analysis.samples = reinterpret_cast<const vesk_sample *const *>(&analysis);
    kiv_sigrenderer_set_sample_analyser_callback(sr, analyse, &analysis);
    EXPECT_EQ(kiv_sigrenderer_get_samples(sr, 1.0f, 1.0f, 4, nullptr), 4);
    EXPECT_EQ(analysis.calls, 1);
    EXPECT_EQ(analysis.samples, nullptr);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 4);
    kiv_end_sigrenderer(sr);
}

// Frames, delta, and where the position and its fraction end up after each
// call, in 65536ths.
TEST_F(SigrendererTest, PositionAdvance) {
    // One generate call and the state expected after it. The steps of a case share a renderer, so
    // pos and subpos are totals.
    struct Step {
        long frames;
        float delta;
        long pos;
        int subpos;
    };
    // The delta is turned into 65536ths with a half added. 0.5 gives 32768, and three frames give
    // 98304, which is position 1 and fraction 32768. At 44.1 kHz a frame is 97392, or 1 and 31856.
    // Going backward, -32767 is stored as -1 and 32769, so the fraction doesn't turn negative.
    const struct {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"delta 1", {{100, 1.0f, 100, 0}}},
        {"delta 0.5", {{3, 0.5f, 1, 32768}, {1, 0.5f, 2, 0}}},
        {"44.1 kHz", {{1, 65536.0f / 44100.0f, 1, 31856}, {1, 65536.0f / 44100.0f, 2, 63712}}},
        {"half a 65536th rounds up", {{2, 0.5f / 65536.0f, 0, 2}}},
        // -32768 + 0.5 truncates toward zero to -32767.
        {"backward", {{1, -0.5f, -1, 32769}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kiv *k = make(ramp());
        kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 1, 0);
        for (const Step &step : c.steps) {
            EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, step.delta, step.frames, nullptr), step.frames);
            EXPECT_EQ(kiv_sigrenderer_get_position(sr), step.pos);
            EXPECT_EQ(sr->subpos, step.subpos);
        }
        kiv_end_sigrenderer(sr);
        unload_kiv(object);
        // Set to null because release unloads the object as well, and after the last case it would
        // do so a second time.
        object = nullptr;
    }
}

// 30000 frames at 44.1 kHz move by 2.9e9 65536ths: more than a 32-bit
// product holds.
TEST_F(SigrendererTest, ALongBlockAdvancesWithoutOverflow) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 1, 0);
    const float delta = 65536.0f / 44100.0f;
    // Repeats the conversion in double precision: 65536 * 65536 / 44100 is about 97391.55, which
    // becomes 97392 with the half added.
    const int64_t step = static_cast<int64_t>(static_cast<double>(delta) * 65536.0 + 0.5);
    ASSERT_EQ(step, 97392);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, delta, 30000, nullptr), 30000);
    // 97392 * 30000 is 2921760000, past the signed 32-bit limit of 2147483647. It splits into
    // position 44582 and fraction 34048.
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), static_cast<long>(step * 30000 >> 16));
    EXPECT_EQ(sr->subpos, static_cast<int>(step * 30000 & 0xFFFF));
    kiv_end_sigrenderer(sr);
}

TEST_F(SigrendererTest, UnusableDeltasAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 1, 1000);
    // A delta that is not a number counts as 0: the frames are delivered, but the position stays
    // where it is.
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, nan, nan, 10, nullptr), 10);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 1000);
    EXPECT_EQ(sr->subpos, 0);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, 1e30f, 10, nullptr), 10);
    EXPECT_GT(kiv_sigrenderer_get_position(sr), 1000);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, infinity, 1000000, nullptr), 1000000);
    // The position stops at the largest long instead of wrapping round to a negative value.
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), LONG_MAX);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(sr, 1.0f, -infinity, 1000000, nullptr), 1000000);
    // Starts from LONG_MAX, so the backward move must be large enough to cross zero. The fraction
    // still has to stay between 0 and 65535.
    EXPECT_LT(kiv_sigrenderer_get_position(sr), 0);
    EXPECT_GE(sr->subpos, 0);
    EXPECT_LE(sr->subpos, 65535);
    kiv_end_sigrenderer(sr);
}

// Frame i of channel j reaches host array j for every channel count, also
// past two channels, where the pair layout puts further pairs after the
// whole first pair.
TEST_F(SigrendererTest, GetSamplesFillsPlanarBuffersForEveryChannelCount) {
    for (int n_channels : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(n_channels);
        const long size = 6;
        kiv *k = make(ramp());
        kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, n_channels, 0);
        vesk_sample **host = create_sample_buffer(n_channels, size);
        // One call clears all channels, because the planar arrays lie one after another in a
        // single block.
        vesk_silence(host[0], n_channels * size);
        // The host buffer isn't cleared between the calls, so the second adds to the first.
        // Channel 0, frame 0 ends as 1000 + 2536 = 3536, where 2536 is the value of frame 6.
        for (int call = 1; call <= 2; ++call) {
            EXPECT_EQ(kiv_sigrenderer_get_samples(sr, 1.0f, 1.0f, size, host), size);
            for (int j = 0; j < n_channels; ++j)
                for (long i = 0; i < size; ++i) {
                    vesk_sample expected = mock_value(ramp(), j, i);
                    if (call == 2) expected += mock_value(ramp(), j, size + i);
                    ASSERT_EQ(host[j][i], expected) << "channel " << j << " frame " << i << " call " << call;
                }
        }
        EXPECT_EQ(kiv_sigrenderer_get_position(sr), 2 * size);
        destroy_sample_buffer(host);
        kiv_end_sigrenderer(sr);
        unload_kiv(object);
        object = nullptr;
    }
}

TEST_F(SigrendererTest, RenderSignalAddsOnTheSixteenBitScale) {
    MockSignal signal;
    signal.start = 65536;
    // Makes frame 1 of the left channel -1, which tells a shift from a division: -1 >> 8 is -1,
    // while -1 / 256 would be 0.
    signal.step = -65537;  // frame 1 carries -1
    signal.channel_step = 512;
    kiv *k = make(signal);
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 2, 0);
    vesk_sample left[2] = {10, 10};
    vesk_sample right[2] = {0, 0};
    vesk_sample *host[2] = {left, right};
    EXPECT_EQ(kiv_render_signal(sr, 1.0f, 1.0f, 2, host), 2);
    EXPECT_EQ(left[0], 10 + 256);
    EXPECT_EQ(left[1], 10 - 1);
    // 65536 + 512 is 66048, and 66048 >> 8 is 258. In frame 1 the right channel has 511, which is
    // cut down to 1 and not rounded up to 2.
    EXPECT_EQ(right[0], 256 + 2);
    EXPECT_EQ(right[1], (-1 + 512) >> 8);
    kiv_end_sigrenderer(sr);
}

TEST_F(SigrendererTest, GetSamplesWhenMemoryRunsOutTouchesNothing) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 2, 5);
    vesk_sample left[4] = {1, 2, 3, 4};
    vesk_sample right[4] = {5, 6, 7, 8};
    vesk_sample *host[2] = {left, right};
    // Both calls need a temporary buffer before they can generate. When it can't be had they
    // return 0 with the host arrays and the position unchanged, and the type is never asked for
    // samples.
    for (long successes = 0; successes < 2; ++successes) {
        vesk::testing::fail_allocations_after(successes);
        EXPECT_EQ(kiv_sigrenderer_get_samples(sr, 1.0f, 1.0f, 4, host), 0);
        EXPECT_EQ(kiv_render_signal(sr, 1.0f, 1.0f, 4, host), 0);
    }
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(left[3], 4);
    EXPECT_EQ(right[0], 5);
    EXPECT_EQ(kiv_sigrenderer_get_position(sr), 5);
    EXPECT_EQ(mock_stats().generates, 0);
    kiv_end_sigrenderer(sr);
}

TEST_F(SigrendererTest, CurrentSampleAndParametersReachTheType) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 2, 0);
    // Generating without a buffer still moves the mock on by three frames, so the current sample
    // below is that of frame 3.
    kiv_sigrenderer_generate_samples(sr, 1.0f, 1.0f, 3, nullptr);
    vesk_sample current[2] = {1, 2};
    kiv_sigrenderer_get_current_sample(sr, 1.0f, current);
    // The current sample is added to what the array held, like the block functions do.
    EXPECT_EQ(current[0], 1 + mock_value(ramp(), 0, 3));
    EXPECT_EQ(current[1], 2 + mock_value(ramp(), 1, 3));
    kiv_sigrenderer_set_sigparam(sr, 200, -5);
    EXPECT_EQ(mock_stats().sigparams, 1);
    EXPECT_EQ(mock_stats().last_sigparam_id, 200);
    EXPECT_EQ(mock_stats().last_sigparam_value, -5);
    kiv_end_sigrenderer(sr);

    // Null renderer data is accepted for this type because it has no start function. The mock type
    // is refused in that case, as a later test shows.
    kiv_sigrenderer *no_params = kiv_encapsulate_raw_sigrenderer(nullptr, &vesk_test::mock_sigtype_no_start, 1, 0);
    kiv_sigrenderer_set_sigparam(no_params, 1, 1);
    // The count is unchanged: a type that takes no parameters is passed over without a call.
    EXPECT_EQ(mock_stats().sigparams, 1);
    kiv_end_sigrenderer(no_params);
}

TEST_F(SigrendererTest, NullRenderers) {
    EXPECT_EQ(kiv_sigrenderer_get_n_channels(nullptr), 0);
    // -1 tells a missing renderer from one that stands at position 0.
    EXPECT_EQ(kiv_sigrenderer_get_position(nullptr), -1);
    EXPECT_EQ(kiv_sigrenderer_generate_samples(nullptr, 1.0f, 1.0f, 4, nullptr), 0);
    vesk_sample channel[4] = {};
    vesk_sample *host[1] = {channel};
    EXPECT_EQ(kiv_sigrenderer_get_samples(nullptr, 1.0f, 1.0f, 4, host), 0);
    EXPECT_EQ(kiv_render_signal(nullptr, 1.0f, 1.0f, 4, host), 0);
    kiv_sigrenderer_get_current_sample(nullptr, 1.0f, channel);
    kiv_sigrenderer_set_sample_analyser_callback(nullptr, analyse, nullptr);
    kiv_sigrenderer_set_sigparam(nullptr, 0, 0);
    EXPECT_EQ(kiv_get_raw_sigrenderer(nullptr, mock_sigtype_id), nullptr);
    kiv_end_sigrenderer(nullptr);
    EXPECT_EQ(kiv_renderer_get_n_channels(nullptr), 0);
    EXPECT_EQ(kiv_renderer_get_position(nullptr), -1);
    kiv_end_renderer(nullptr);
    // The calls that were given this array must have left it alone.
    EXPECT_EQ(channel[0], 0);
}

TEST_F(SigrendererTest, EncapsulateTakesOverTheRendererData) {
    kiv *k = make(ramp());
    auto *signal = static_cast<MockSignal *>(kiv_get_raw_sigdata(k, 0, mock_sigtype_id));
    // The renderer data only borrows the signal, which still belongs to the object. The data
    // itself passes to the renderer in the next line and must not be deleted here.
    auto *data = new MockRenderer{signal, 2, 0};
    kiv_sigrenderer *sr = kiv_encapsulate_raw_sigrenderer(data, &mock_sigtype, 2, 9);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->sigrenderer, data);
    EXPECT_EQ(sr->n_channels, 2);
    EXPECT_EQ(sr->pos, 9);
    EXPECT_EQ(sr->subpos, 0);
    EXPECT_EQ(sr->callback, nullptr);
    EXPECT_EQ(sr->callback_data, nullptr);
    kiv_end_sigrenderer(sr);
    // Ending the renderer also ended the data, through the type's own end function.
    EXPECT_EQ(mock_stats().ends, 1);

    vesk::testing::fail_allocations_after(0);
    // The data is given up even when the call fails: the function ends it before returning null,
    // and the count of 2 proves it. The test keeps no pointer to clean up with.
    EXPECT_EQ(kiv_encapsulate_raw_sigrenderer(new MockRenderer{signal, 2, 0}, &mock_sigtype, 2, 0), nullptr);
    vesk::testing::fail_allocations_after(-1);
    EXPECT_EQ(mock_stats().ends, 2);

    // A type that starts renderers always has renderer data.
    EXPECT_EQ(kiv_encapsulate_raw_sigrenderer(nullptr, &mock_sigtype, 2, 0), nullptr);
}

TEST_F(SigrendererTest, TheRendererAliases) {
    kiv *k = make(ramp());
    kiv_renderer *r = kiv_start_renderer(k, 2, 50);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kiv_renderer_get_n_channels(r), 2);
    EXPECT_EQ(kiv_renderer_get_position(r), 50);
    // The three conversions return the same pointer and create nothing, so the renderer is ended
    // once, whichever name it goes by. Ending a converted pointer as well would end it twice.
    EXPECT_EQ(kiv_renderer_get_sigrenderer(r), r);
    EXPECT_EQ(kiv_renderer_decompose_to_sigrenderer(r), r);
    EXPECT_EQ(kiv_renderer_encapsulate_sigrenderer(r), r);
    kiv_end_renderer(r);
    EXPECT_EQ(mock_stats().ends, 1);
}

TEST_F(SigrendererTest, TheDeprecatedSettersOnlyWriteTheirNotices) {
    kiv *k = make(ramp());
    kiv_sigrenderer *sr = kiv_start_sigrenderer(k, 0, 1, 0);
    const std::string first =
        "Call to deprecated function kiv_sigrenderer_set_callback(). The callback\n"
        "was not installed. See vesk/docs/deprec.txt for how to fix this.\n";
    const std::string second =
        "Call to deprecated function kiv_sigrenderer_set_analyser_callback(). The\n"
        "callback was not installed. See vesk/docs/deprec.txt for how to fix this.\n";
    // The lengths are asserted before the output is compared, which guards the expected texts
    // themselves against an accidental edit.
    ASSERT_EQ(first.size(), 138u);
    ASSERT_EQ(second.size(), 147u);
    ::testing::internal::CaptureStderr();
    kiv_sigrenderer_set_callback(sr, nullptr, nullptr);
    // The second call shows that the notice is written every time and not just once per process.
    kiv_sigrenderer_set_callback(sr, nullptr, nullptr);
    // Passes a real callback and data, so the null fields checked below show that neither was
    // stored.
    kiv_sigrenderer_set_analyser_callback(sr, analyse, sr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), first + first + second);
    EXPECT_EQ(sr->callback, nullptr);
    EXPECT_EQ(sr->callback_data, nullptr);
    kiv_end_sigrenderer(sr);
}

}  // namespace
