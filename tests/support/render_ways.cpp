#include "support/render_ways.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/memory.h"
#include "player/flow.h"
#include "support/it_fixture.h"
#include "support/xm_fixture.h"

namespace vesk_test {
namespace {

constexpr long rate = 8000;
constexpr float delta = 65536.0f / rate;
constexpr long second = 65536;

enum class output { pcm16, pcm8_unsigned, mix };
enum class start_at { zero, mid_song, after_first_checkpoint, past_end };

struct render_way {
    int quality;     // vesk_resampling_quality
    int max_to_mix;  // vesk_it_max_to_mix
    int channels;
    output form;
    start_at start;
    long frames;
    long block;
    bool host_calls;  // a player's MIDI bytes go to the host, channel 0 is muted
    bool few;         // one of the few ways (play_ways::few)
};

// Two loud voices at most in the third way, so the others advance silently.
constexpr render_way ways[] = {
    {0, 64, 2, output::pcm16, start_at::zero, rate, 4096, false, true},
    {0, 64, 1, output::mix, start_at::mid_song, rate / 4, 450, true, false},
    {1, 2, 2, output::pcm8_unsigned, start_at::zero, rate / 2, 1000, false, true},
    {1, 64, 3, output::mix, start_at::after_first_checkpoint, rate / 4, 333, false, false},
    {2, 64, 2, output::mix, start_at::zero, rate / 2, 4096, false, true},
    {2, 64, 2, output::pcm16, start_at::past_end, rate / 8, 1, false, false},
};
static_assert(ways[0].few, "the first way, played again at the end, is one of the few");

// Every voice slot a player state reports: 64 channels, then the
// background voices.
constexpr int voice_slots = VESK_IT_N_CHANNELS + VESK_IT_N_BACKGROUND_VOICES;

// a + b, held at LONG_MAX, for lengths read from a file.
long saturating_add(long a, long b) { return a > LONG_MAX - b ? LONG_MAX : a + b; }

// A start plays silently from the checkpoint before it, and a long, crowded
// song keeps checkpoints only for its first minutes, so starts lie at most
// ten minutes in: one input stays a fraction of a second even in the
// instrumented fuzzing build. Songs that long start mid-song at the latest.
constexpr long latest_start = 600 * second;

long start_position(start_at start, long length) {
    const long known = length > 0 ? length : 0;
    long position = 0;
    switch (start) {
    case start_at::zero: position = 0; break;
    case start_at::mid_song: position = known > 0 ? known / 2 : second; break;
    // Checkpoints lie 30 seconds apart: this starts 15 seconds after one.
    case start_at::after_first_checkpoint: position = 45 * second; break;
    case start_at::past_end: position = saturating_add(known, 3 * second); break;
    }
    return position < latest_start ? position : latest_start;
}

class value_hash {
public:
    void add(long value) { state_ = (state_ ^ static_cast<std::uint64_t>(value)) * 0x100000001B3u; }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xCBF29CE484222325u;
};

// A player starts only on a model whose order list, read from its first
// entry and skipping the 254 markers, reaches a pattern.
bool order_list_playable(const vesk_it_sigdata &model) {
    for (int i = 0; model.order && i < model.n_orders; ++i)
        if (model.order[i] != 254) return model.order[i] < model.n_patterns;
    return false;
}

struct renderer_deleter {
    void operator()(kiv_sigrenderer *renderer) const { kiv_end_sigrenderer(renderer); }
};

render_outcome render_one_way(kiv *music, int signal, const render_way &way) {
    render_outcome outcome;
    outcome.start = start_position(way.start, kiv_get_length(music));
    outcome.asked = way.frames;
    const int saved_quality = vesk_resampling_quality, saved_max_to_mix = vesk_it_max_to_mix;
    vesk_resampling_quality = way.quality;
    vesk_it_max_to_mix = way.max_to_mix;

    std::unique_ptr<kiv_sigrenderer, renderer_deleter> renderer(
        kiv_start_sigrenderer(music, signal, way.channels, outcome.start));
    outcome.started = renderer != nullptr;
    if (renderer) {
        vesk_it_sigrenderer *player = kiv_get_it_sigrenderer(renderer.get());
        if (player && way.host_calls) {
            vesk_it_set_midi_callback(player, vesk_it_callback_midi_block, nullptr);
            vesk_it_sr_set_channel_muted(player, 0, 1);
        }
        value_hash hash;
        const std::size_t values = static_cast<std::size_t>(way.channels * way.block);
        std::vector<std::int16_t> pcm16(values);
        std::vector<unsigned char> pcm8(values);
        vesk_sample **mix = allocate_sample_buffer(way.channels, way.block);
        while (outcome.frames < way.frames) {
            const long size = std::min(way.block, way.frames - outcome.frames);
            long got = 0;
            switch (way.form) {
            case output::pcm16:
                got = kiv_render(renderer.get(), 16, 0, 1.0f, delta, size, pcm16.data());
                for (long i = 0; i < std::min(got, size) * way.channels; ++i) hash.add(pcm16[static_cast<std::size_t>(i)]);
                break;
            case output::pcm8_unsigned:
                got = kiv_render(renderer.get(), 8, 1, 1.0f, delta, size, pcm8.data());
                for (long i = 0; i < std::min(got, size) * way.channels; ++i) hash.add(pcm8[static_cast<std::size_t>(i)]);
                break;
            case output::mix:
                if (!mix) break;
                vesk_silence(mix[0], way.channels * way.block);
                got = kiv_sigrenderer_generate_samples(renderer.get(), 1.0f, delta, size, mix);
                // Channel pairs interleaved, an odd last channel alone.
                for (int pair = 0; pair < (way.channels + 1) / 2; ++pair) {
                    const long width = 2 * pair + 1 < way.channels ? 2 : 1;
                    for (long i = 0; i < std::min(got, size) * width; ++i) hash.add(mix[pair][i]);
                }
                break;
            }
            if (got > size) outcome.overran = true;
            if (got <= 0 || got > size) break;
            outcome.frames += got;
        }
        destroy_sample_buffer(mix);
        std::vector<vesk_sample> current(static_cast<std::size_t>(way.channels), 0);
        kiv_sigrenderer_get_current_sample(renderer.get(), 1.0f, current.data());
        for (vesk_sample value : current) hash.add(value);
        for (int slot = 0; player && slot < voice_slots; ++slot) {
            vesk_it_channel_state state{};
            vesk_it_sr_get_channel_state(player, slot, &state);
            hash.add(state.sample);
            if (state.sample == 0) continue;
            hash.add(state.channel);
            hash.add(state.freq);
            std::uint32_t volume_bits;
            std::memcpy(&volume_bits, &state.volume, sizeof volume_bits);
            hash.add(volume_bits);
            hash.add(state.pan << 8 | state.subpan);
            hash.add(state.filter_cutoff << 16 | state.filter_subcutoff << 8 | state.filter_resonance);
        }
        outcome.hash = hash.value();
    }
    vesk_resampling_quality = saved_quality;
    vesk_it_max_to_mix = saved_max_to_mix;
    return outcome;
}

}  // namespace

std::vector<render_outcome> render_every_way(kiv *music, int signal) {
    std::vector<render_outcome> outcomes;
    for (const render_way &way : ways) outcomes.push_back(render_one_way(music, signal, way));
    return outcomes;
}

std::string module_render_problems(kiv *music, bool measured, play_ways which) {
    const vesk_it_sigdata *model = kiv_get_it_sigdata(music);
    if (!model) return "no module model";
    // XM models keep envelopes as stored, checked by the player against the
    // nodes; the others keep only what IT's rules allow.
    const bool xm_rules = (model->flags & VESK_IT_XM_MODE) && !(model->flags & VESK_IT_MOD_MODE);
    std::string problems = xm_rules ? xm_fixture::model_problems(*model) : it_fixture::model_problems(*model);
    auto problem = [&](std::size_t way, const std::string &what) {
        problems += "way " + std::to_string(way) + ": " + what + "; ";
    };
    const long length = kiv_get_length(music);
    if (measured && length < 0) problems += "length not measured; ";
    // The walk of the song's course alone measures it as the run-through did.
    if (measured && length >= 0) {
        const long flow_length = vesk::it_flow_length(const_cast<vesk_it_sigdata *>(model));
        if (flow_length != length)
            problems += "the flow walk measures " + std::to_string(flow_length) + " against " +
                        std::to_string(length) + "; ";
    }

    const bool playable = order_list_playable(*model);
    render_outcome first_way;
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        if (which == play_ways::few && !ways[i].few) continue;
        const render_outcome outcome = render_one_way(music, 0, ways[i]);
        if (i == 0) first_way = outcome;
        if (outcome.started != playable) problem(i, playable ? "no renderer" : "a renderer on an unplayable model");
        if (outcome.overran) problem(i, "a call made more frames than asked");
        // A renderer has no loop callback, so it plays on past the measured
        // length and may stop only where the run-through stopped too. Two
        // frames allow for the rounding of positions to frames.
        if (measured && outcome.start < length) {
            const double left = static_cast<double>(length - outcome.start) / delta;
            const long expected = std::min(outcome.asked, static_cast<long>(left));
            if (outcome.frames + 2 < expected)
                problem(i, "stopped after " + std::to_string(outcome.frames) + " of " + std::to_string(expected) +
                               " frames, before the measured end");
        }
    }
    const render_outcome again = render_one_way(music, 0, ways[0]);
    if (again.frames != first_way.frames || again.hash != first_way.hash)
        problem(0, "played again, it renders different values");
    return problems;
}

std::string container_render_problems(kiv *music) {
    std::string problems;
    for (int signal = 0; music && signal < music->n_signals; ++signal) {
        const bool player = music->signal[signal]->desc->type == VESK_SIGTYPE_IT;
        const std::vector<render_outcome> outcomes = render_every_way(music, signal);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string which = "signal " + std::to_string(signal) + " way " + std::to_string(i) + ": ";
            if (outcomes[i].started && player) problems += which + "a player renderer without a model; ";
            if (!outcomes[i].started && !player) problems += which + "no renderer; ";
            if (outcomes[i].overran) problems += which + "a call made more frames than asked; ";
        }
    }
    return problems;
}

namespace {

// Allocations a renderer may make before the failures begin: its start and
// the first ticks of several voices.
constexpr std::uint64_t player_allocations_before_failure = 256;
constexpr long frames_under_failure = rate / 4;

std::uint64_t hash_of(const unsigned char *data, std::size_t size) {
    value_hash hash;
    for (std::size_t i = 0; i < size; ++i) hash.add(data[i]);
    return hash.value();
}

kiv *read_with(kiv *(*reader)(veskfile *), const unsigned char *data, std::size_t size) {
    veskfile *stream = veskfile_open_memory(data, static_cast<long>(size));
    if (!stream) return nullptr;
    kiv *music = reader(stream);
    veskfile_close(stream);
    return music;
}

}  // namespace

void read_and_play_while_allocations_fail(const unsigned char *data, std::size_t size,
                                          kiv *(*quick_reader)(veskfile *)) {
    const std::uint64_t hash = hash_of(data, size);
    vesk::testing::fail_allocations_after(-1);
    kiv *music = read_with(quick_reader, data, size);
    const auto reader_allocations = static_cast<std::uint64_t>(vesk::testing::allocations_made());
    vesk::testing::fail_allocations_after(static_cast<long>(hash % (reader_allocations + 1)));
    kiv *cut_short = read_with(quick_reader, data, size);
    vesk::testing::fail_allocations_after(-1);
    unload_kiv(cut_short);
    if (!music) return;
    vesk::testing::fail_allocations_after(static_cast<long>((hash >> 32) % player_allocations_before_failure));
    if (kiv_sigrenderer *renderer = kiv_start_sigrenderer(music, 0, 2, 0)) {
        std::vector<std::int16_t> pcm(2 * frames_under_failure);
        kiv_render(renderer, 16, 0, 1.0f, delta, frames_under_failure, pcm.data());
        kiv_end_sigrenderer(renderer);
    }
    vesk::testing::fail_allocations_after(-1);
    unload_kiv(music);
}

}  // namespace vesk_test
