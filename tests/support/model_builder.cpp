/*
 * Turns plain descriptions of samples, instruments and patterns into a vesk_it_sigdata that tests
 * can play. The setters and add_ calls only record values in the builder; build() then copies them
 * into a fresh model, narrowing ints to the widths of the model's fields. Since build() leaves the
 * builder as it was, it can be called again for a second, independent model. Events are packed
 * into entries as soon as their pattern is added, not in build(). attach_voice is for a later
 * stage: it works on a running playback state and gives it a voice that points into that state's
 * model.
 */
#include "support/model_builder.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "player/internal.h"

namespace vesk::test {

SampleGenerator constant_data(int value) {
    return [value](long, int) { return value; };
}

// The ramp has no bound of its own; clipping happens when the data is stored. With first 0 and
// step 1, an 8-bit sample climbs to 127 at frame 127 and stays there.
SampleGenerator ramp_data(int first, int step) {
    return [first, step](long frame, int) { return static_cast<int>(first + step * frame); };
}

// Starts on the positive half. With amplitude 100 and half_period 4, frames 0 to 3 give 100,
// frames 4 to 7 give -100, and frame 8 is positive again. half_period is a divisor, so it must not
// be 0.
SampleGenerator square_data(int amplitude, long half_period) {
    return [amplitude, half_period](long frame, int) { return (frame / half_period) % 2 ? -amplitude : amplitude; };
}

SampleSpec SampleSpec::mono8(long length, SampleGenerator data) {
    SampleSpec plan;
    plan.length = length;
    plan.data = std::move(data);
    return plan;
}

// The length counts frames, as in mono8, so the same number gives twice as many bytes here.
SampleSpec SampleSpec::mono16(long length, SampleGenerator data) {
    SampleSpec plan = mono8(length, std::move(data));
    plan.sixteen_bit = true;
    return plan;
}

// Replaces all four loop settings at once, and does not compare the bounds with the length. The
// returned reference allows chaining on a temporary, but that temporary ends with the full
// expression, so pass the result on or copy it within the same statement.
SampleSpec &SampleSpec::with_loop(long start, long end, bool pingpong_loop) {
    loop = true;
    pingpong = pingpong_loop;
    loop_start = start;
    loop_end = end;
    return *this;
}

SampleSpec &SampleSpec::with_sus_loop(long start, long end, bool pingpong_loop) {
    sus_loop = true;
    sus_pingpong = pingpong_loop;
    sus_loop_start = start;
    sus_loop_end = end;
    return *this;
}

// memset fills bytes, which gives the right element values only because both arrays hold unsigned
// char. Every channel starts at pan 32 and volume 64.
ModelBuilder::ModelBuilder() {
    std::memset(channel_pan_, 32, sizeof channel_pan_);
    std::memset(channel_volume_, 64, sizeof channel_volume_);
}

// Assigns the whole set of flags. Call it before add_instrument, which adds
// VESK_IT_USE_INSTRUMENTS to the current set; a later call here drops that flag unless the
// argument includes it.
ModelBuilder &ModelBuilder::flags(int flags) {
    flags_ = flags;
    return *this;
}
ModelBuilder &ModelBuilder::speed(int speed) {
    speed_ = speed;
    return *this;
}
ModelBuilder &ModelBuilder::tempo(int tempo) {
    tempo_ = tempo;
    return *this;
}
ModelBuilder &ModelBuilder::global_volume(int volume) {
    global_volume_ = volume;
    return *this;
}
ModelBuilder &ModelBuilder::mixing_volume(int volume) {
    mixing_volume_ = volume;
    return *this;
}
ModelBuilder &ModelBuilder::pan_separation(int separation) {
    pan_separation_ = separation;
    return *this;
}
// The channel must be 0 to 63, as it indexes the array directly; the pan keeps its low eight bits.
ModelBuilder &ModelBuilder::channel_pan(int channel, int pan) {
    channel_pan_[channel] = static_cast<unsigned char>(pan);
    return *this;
}
ModelBuilder &ModelBuilder::channel_volume(int channel, int volume) {
    channel_volume_[channel] = static_cast<unsigned char>(volume);
    return *this;
}
ModelBuilder &ModelBuilder::orders(std::vector<int> orders) {
    orders_ = std::move(orders);
    return *this;
}
ModelBuilder &ModelBuilder::restart_position(int position) {
    restart_position_ = position;
    return *this;
}
ModelBuilder &ModelBuilder::name(std::string name) {
    name_ = std::move(name);
    return *this;
}

// The size after the push is the 1-based number of the new sample, which is what
// Event::instrument, InstrumentSpec::sample and attach_voice take.
int ModelBuilder::add_sample(SampleSpec sample) {
    samples_.push_back(std::move(sample));
    return static_cast<int>(samples_.size());
}

int ModelBuilder::add_instrument(InstrumentSpec instrument) {
    instruments_.push_back(std::move(instrument));
    flags_ |= VESK_IT_USE_INSTRUMENTS;
    return static_cast<int>(instruments_.size());
}

// Goes through the whole event list once per row, so the events may come in any row order. An
// event whose row is outside 0 to rows - 1 matches no pass and is left out. With 2 rows and a
// single event on row 1, the result is three entries: end of row, the event, end of row.
std::vector<vesk_it_entry> pack_events(int rows, const std::vector<Event> &events) {
    std::vector<vesk_it_entry> entries;
    // Without events there are not even end-of-row markers, and build() then leaves the pattern
    // without an entry array.
    if (events.empty()) return entries;
    for (int row = 0; row < rows; row++) {
        for (const Event &event : events) {
            if (event.row != row) continue;
            vesk_it_entry entry{};
            entry.channel = static_cast<unsigned char>(event.channel);
            // Note 0 is a real note, so absence is marked by a negative value; instrument and
            // effect use 0 for absence instead.
            if (event.note >= 0) {
                entry.mask |= VESK_IT_ENTRY_NOTE;
                entry.note = static_cast<unsigned char>(event.note);
            }
            if (event.instrument > 0) {
                entry.mask |= VESK_IT_ENTRY_INSTRUMENT;
                entry.instrument = static_cast<unsigned char>(event.instrument);
            }
            if (event.volpan >= 0) {
                entry.mask |= VESK_IT_ENTRY_VOLPAN;
                entry.volpan = static_cast<unsigned char>(event.volpan);
            }
            // The value travels with the effect: when effect is 0, a value given in the event is
            // not stored.
            if (event.effect > 0) {
                entry.mask |= VESK_IT_ENTRY_EFFECT;
                entry.effect = static_cast<unsigned char>(event.effect);
                entry.effectvalue = static_cast<unsigned char>(event.value);
            }
            entries.push_back(entry);
        }
        vesk_it_entry end_of_row{};
        end_of_row.channel = VESK_IT_END_ROW;
        entries.push_back(end_of_row);
    }
    return entries;
}

// The result is a zero-based index, as the order list uses it, whereas samples and instruments are
// numbered from 1.
int ModelBuilder::add_pattern(int rows, std::vector<Event> events) {
    patterns_.push_back({rows, pack_events(rows, events)});
    return static_cast<int>(patterns_.size()) - 1;
}

int ModelBuilder::add_raw_pattern(int rows, std::vector<vesk_it_entry> entries) {
    patterns_.push_back({rows, std::move(entries)});
    return static_cast<int>(patterns_.size()) - 1;
}

namespace {

// A count of 0 still asks for one element, so an empty list gets a real block and a null result
// can be read as failure.
template <class T>
T *allocate_array(std::size_t count) {
    return static_cast<T *>(allocate_zeroed(count ? count : 1, sizeof(T)));
}

// Cuts the text to fit and always writes the terminator: with a size of 4, "hello" becomes "hel".
// The size must be at least 1, because size - 1 is unsigned and would wrap.
void copy_text(char *destination, std::size_t size, const std::string &text) {
    std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = 0;
}

// Stores the frames interleaved, so in stereo the right value of frame 3 lands at index 3 * 2 + 1
// = 7. Values are clamped before the cast; otherwise 200 in an 8-bit sample would wrap to -56
// instead of becoming 127. Returns false only when the allocation fails, and then sample.data is
// untouched.
bool fill_sample_data(vesk_it_sample &sample, const SampleSpec &plan) {
    int channels = plan.stereo ? 2 : 1;
    std::size_t values = static_cast<std::size_t>(plan.length) * channels;
    if (plan.sixteen_bit) {
        auto *data = allocate_array<int16_t>(values);
        if (!data) return false;
        for (long f = 0; f < plan.length; f++)
            for (int c = 0; c < channels; c++)
                data[f * channels + c] = static_cast<int16_t>(std::clamp(plan.data(f, c), -32768, 32767));
        sample.data = data;
    } else {
        auto *data = allocate_array<int8_t>(values);
        if (!data) return false;
        for (long f = 0; f < plan.length; f++)
            for (int c = 0; c < channels; c++)
                data[f * channels + c] = static_cast<int8_t>(std::clamp(plan.data(f, c), -128, 127));
        sample.data = data;
    }
    return true;
}

// Nodes beyond the 25th are dropped, so 30 nodes give n_nodes 25. The loop points are copied as
// given and are not adjusted to that count. Having any node switches the envelope on; without
// nodes, only the flags in the plan count.
void fill_envelope(vesk_it_envelope &envelope, const EnvelopeSpec &plan) {
    envelope.flags = static_cast<unsigned char>(plan.flags | (plan.nodes.empty() ? 0 : VESK_IT_ENV_ON));
    std::size_t nodes = std::min<std::size_t>(plan.nodes.size(), 25);
    envelope.n_nodes = static_cast<unsigned char>(nodes);
    for (std::size_t i = 0; i < nodes; i++) {
        envelope.node_t[i] = static_cast<uint16_t>(plan.nodes[i].first);
        envelope.node_y[i] = static_cast<signed char>(plan.nodes[i].second);
    }
    envelope.loop_start = static_cast<unsigned char>(plan.loop_start);
    envelope.loop_end = static_cast<unsigned char>(plan.loop_end);
    envelope.sus_loop_start = static_cast<unsigned char>(plan.sus_loop_start);
    envelope.sus_loop_end = static_cast<unsigned char>(plan.sus_loop_end);
}

}  // namespace

ModelPtr ModelBuilder::build() const {
    // The smart pointer owns the model from here on, so each early return below hands the partly
    // filled model to the unload operation.
    ModelPtr model(it_new_model());
    if (!model) return nullptr;
    vesk_it_sigdata &m = *model;
    copy_text(m.name, sizeof m.name, name_);
    m.n_orders = static_cast<int32_t>(orders_.size());
    m.n_instruments = static_cast<int32_t>(instruments_.size());
    m.n_samples = static_cast<int32_t>(samples_.size());
    m.n_patterns = static_cast<int32_t>(patterns_.size());
    m.flags = flags_;
    m.global_volume = global_volume_;
    m.mixing_volume = mixing_volume_;
    m.speed = speed_;
    m.tempo = tempo_;
    m.pan_separation = pan_separation_;
    std::memcpy(m.channel_pan, channel_pan_, sizeof m.channel_pan);
    std::memcpy(m.channel_volume, channel_volume_, sizeof m.channel_volume);
    m.restart_position = static_cast<unsigned char>(restart_position_);

    m.order = allocate_array<unsigned char>(orders_.size());
    if (!m.order) return nullptr;
    // Orders keep their low eight bits: 255 stays 255, while 256 would become 0.
    for (std::size_t i = 0; i < orders_.size(); i++) m.order[i] = static_cast<unsigned char>(orders_[i]);

    if (!instruments_.empty()) {
        m.instrument = allocate_array<vesk_it_instrument>(instruments_.size());
        if (!m.instrument) return nullptr;
        for (std::size_t i = 0; i < instruments_.size(); i++) {
            const InstrumentSpec &plan = instruments_[i];
            vesk_it_instrument &instrument = m.instrument[i];
            copy_text(instrument.name, sizeof instrument.name, plan.name);
            instrument.fadeout = plan.fadeout;
            fill_envelope(instrument.volume_envelope, plan.volume_envelope);
            fill_envelope(instrument.pan_envelope, plan.pan_envelope);
            fill_envelope(instrument.pitch_envelope, plan.pitch_envelope);
            instrument.new_note_action = static_cast<unsigned char>(plan.new_note_action);
            instrument.pp_separation = static_cast<unsigned char>(plan.pp_separation);
            instrument.pp_centre = static_cast<unsigned char>(plan.pp_centre);
            instrument.global_volume = static_cast<unsigned char>(plan.global_volume);
            instrument.default_pan = static_cast<unsigned char>(plan.default_pan);
            instrument.filter_cutoff = static_cast<unsigned char>(plan.filter_cutoff);
            instrument.filter_resonance = static_cast<unsigned char>(plan.filter_resonance);
            // A map counts only when it has exactly 120 entries; with any other size the note maps
            // to itself, or the sample to plan.sample. Entries of map_sample are 1-based like
            // plan.sample.
            for (int note = 0; note < 120; note++) {
                instrument.map_note[note] =
                    static_cast<unsigned char>(plan.map_note.size() == 120 ? plan.map_note[note] : note);
                instrument.map_sample[note] =
                    static_cast<uint16_t>(plan.map_sample.size() == 120 ? plan.map_sample[note] : plan.sample);
            }
        }
    }

    m.sample = allocate_array<vesk_it_sample>(samples_.size());
    if (!m.sample) return nullptr;
    for (std::size_t i = 0; i < samples_.size(); i++) {
        const SampleSpec &plan = samples_[i];
        vesk_it_sample &sample = m.sample[i];
        copy_text(sample.name, sizeof sample.name, plan.name);
        // The loop flags are independent of each other here: pingpong without loop sets just the
        // ping-pong bit.
        sample.flags = static_cast<unsigned char>(
            (plan.exists ? VESK_IT_SAMPLE_EXISTS : 0) | (plan.sixteen_bit ? VESK_IT_SAMPLE_16BIT : 0) |
            (plan.stereo ? VESK_IT_SAMPLE_STEREO : 0) | (plan.loop ? VESK_IT_SAMPLE_LOOP : 0) |
            (plan.sus_loop ? VESK_IT_SAMPLE_SUS_LOOP : 0) | (plan.pingpong ? VESK_IT_SAMPLE_PINGPONG_LOOP : 0) |
            (plan.sus_pingpong ? VESK_IT_SAMPLE_PINGPONG_SUS_LOOP : 0));
        sample.global_volume = static_cast<unsigned char>(plan.global_volume);
        sample.default_volume = static_cast<unsigned char>(plan.default_volume);
        sample.default_pan = static_cast<unsigned char>(plan.default_pan);
        sample.length = plan.length;
        sample.loop_start = plan.loop_start;
        sample.loop_end = plan.loop_end;
        sample.C5_speed = plan.c5_speed;
        sample.sus_loop_start = plan.sus_loop_start;
        sample.sus_loop_end = plan.sus_loop_end;
        sample.vibrato_speed = static_cast<unsigned char>(plan.vibrato_speed);
        sample.vibrato_depth = static_cast<unsigned char>(plan.vibrato_depth);
        sample.vibrato_rate = static_cast<unsigned char>(plan.vibrato_rate);
        // A sample that does not exist or has no length gets no data block, though its other
        // fields, including the length, are still filled in from the plan.
        if (plan.exists && plan.length > 0 && !fill_sample_data(sample, plan)) return nullptr;
    }

    m.pattern = allocate_array<vesk_it_pattern>(patterns_.size());
    if (!m.pattern) return nullptr;
    for (std::size_t i = 0; i < patterns_.size(); i++) {
        const PatternData &data = patterns_[i];
        vesk_it_pattern &pattern = m.pattern[i];
        // The row count is kept even when there are no entries, so an eventless pattern still has
        // its full number of rows.
        pattern.n_rows = data.rows;
        pattern.n_entries = static_cast<int32_t>(data.entries.size());
        if (data.entries.empty()) continue;
        pattern.entry = allocate_array<vesk_it_entry>(data.entries.size());
        if (!pattern.entry) return nullptr;
        std::memcpy(pattern.entry, data.entries.data(), data.entries.size() * sizeof(vesk_it_entry));
    }
    // Comes last because the entries of every pattern must be in place before the rows are
    // indexed. A failure here discards the whole model.
    if (!it_index_rows(model.get())) return nullptr;
    return model;
}

// The voice keeps pointers into the state's channels and the model's samples and instruments, so
// both must outlive it. Sample must be at least 1, since sample - 1 is the index; instrument 0
// leaves the instrument pointers unset by this function.
vesk_it_voice *attach_voice(vesk_it_sigrenderer *sigrenderer, int channel, int sample, int instrument, int slot) {
    vesk_it_voice *voice = it_allocate_voice(sigrenderer);
    // Allocation comes before anything is freed, so on failure the voice already playing there
    // stays in place.
    if (!voice) return nullptr;
    const vesk_it_sigdata *sigdata = sigrenderer->sigdata;
    voice->channel = &sigrenderer->channel[channel];
    voice->sample = &sigdata->sample[sample - 1];
    if (instrument > 0) voice->instrument = voice->env_instrument = &sigdata->instrument[instrument - 1];
    voice->sample_number = static_cast<uint16_t>(sample);
    voice->instrument_number = static_cast<unsigned char>(instrument);
    voice->channel_volume = 64;
    voice->volume = 64;
    voice->fine_pan = 0x2000;
    voice->filter_cutoff = 127;
    // The same cutoff as the line above in finer units: 127 * 256 = 0x7F00.
    voice->active_filter_cutoff = 0x7F00;
    voice->fadeout = 1024;
    voice->delta = 1.0f;
    if (sigdata->flags & VESK_IT_XM_MODE) voice->vol_env.tick = voice->pan_env.tick = -1;
    it_voice_restart(voice, 0);

    // The old voice is freed before the new one is stored; in the reverse order, the free would
    // hit the voice just attached.
    if (slot >= 0) {
        it_free_background_voice(sigrenderer, slot);
        it_set_background_voice(sigrenderer, slot, voice);
    } else {
        it_free_channel_voice(sigrenderer, &sigrenderer->channel[channel]);
        it_set_channel_voice(sigrenderer, &sigrenderer->channel[channel], voice);
    }
    return voice;
}

}  // namespace vesk::test
