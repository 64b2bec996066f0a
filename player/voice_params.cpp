// A voice's mixing volume and its pitch modulation: every volume that bears
// on the voice multiplied into one factor (1.0 = full scale), and the pitch
// step bent by the auto-vibrato and the pitch envelope (or the filter cutoff
// moved by it, when the pitch envelope drives the filter).
#include <algorithm>
#include <cmath>

#include "player/internal.h"

namespace vesk {

const signed char it_sine[256] = {
    0,   2,   3,   5,   6,   8,   9,   11,  12,  14,  16,  17,  19,  20,  22,  23,
    24,  26,  27,  29,  30,  32,  33,  34,  36,  37,  38,  39,  41,  42,  43,  44,
    45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  56,  57,  58,  59,
    59,  60,  60,  61,  61,  62,  62,  62,  63,  63,  63,  64,  64,  64,  64,  64,
    64,  64,  64,  64,  64,  64,  63,  63,  63,  62,  62,  62,  61,  61,  60,  60,
    59,  59,  58,  57,  56,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,  46,
    45,  44,  43,  42,  41,  39,  38,  37,  36,  34,  33,  32,  30,  29,  27,  26,
    24,  23,  22,  20,  19,  17,  16,  14,  12,  11,  9,   8,   6,   5,   3,   2,
    0,   -2,  -3,  -5,  -6,  -8,  -9,  -11, -12, -14, -16, -17, -19, -20, -22, -23,
    -24, -26, -27, -29, -30, -32, -33, -34, -36, -37, -38, -39, -41, -42, -43, -44,
    -45, -46, -47, -48, -49, -50, -51, -52, -53, -54, -55, -56, -56, -57, -58, -59,
    -59, -60, -60, -61, -61, -62, -62, -62, -63, -63, -63, -64, -64, -64, -64, -64,
    -64, -64, -64, -64, -64, -64, -63, -63, -63, -62, -62, -62, -61, -61, -60, -60,
    -59, -59, -58, -57, -56, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47, -46,
    -45, -44, -43, -42, -41, -39, -38, -37, -36, -34, -33, -32, -30, -29, -27, -26,
    -24, -23, -22, -20, -19, -17, -16, -14, -12, -11, -9,  -8,  -6,  -5,  -3,  -2,
};

float it_semitone_power(int32_t exponent) { return static_cast<float>(std::pow(1.0594630943592953, exponent)); }

float it_semitone_power(it_pitch_memos *memos, int32_t exponent) {
    // Any number to the power 0 is exactly 1: no arpeggio, on most ticks.
    if (exponent == 0) return 1.0f;
    const int64_t index = static_cast<int64_t>(exponent) - it_lowest_semitone;
    if (!memos || index < 0 || index >= it_semitone_range) return it_semitone_power(exponent);
    uint64_t &known = memos->semitone_known[index / 64];
    const uint64_t bit = uint64_t(1) << (index % 64);
    if (!(known & bit)) {
        memos->semitone_power[index] = it_semitone_power(exponent);
        known |= bit;
    }
    return memos->semitone_power[index];
}

float it_memo_power(it_power_memo &memo, double base, int64_t exponent) {
    if (exponent == memo.exponent) return memo.value;
    const float value = static_cast<float>(std::pow(base, static_cast<double>(exponent)));
    // An exponent beyond 32 bits is computed each time.
    if (exponent >= INT32_MIN && exponent <= INT32_MAX) memo = {static_cast<int32_t>(exponent), value};
    return value;
}

namespace {

// 2^(1 / (12 x 256)): one pitch unit, 1/256 of a semitone.
constexpr double pitch_unit = 1.0002256593050698;

// The factor for x pitch units, rounded to single precision before use,
// through the memo when there is one. No bend is a factor of exactly 1,
// which most voices have on most ticks.
float pitch_factor(int64_t units, it_power_memo *memo) {
    if (units == 0) return 1.0f;
    if (memo) return it_memo_power(*memo, pitch_unit, units);
    return static_cast<float>(std::pow(pitch_unit, static_cast<double>(units)));
}

}  // namespace

float it_voice_volume(const vesk_it_sigrenderer *sigrenderer, const vesk_it_voice *voice, float volume) {
    if (volume == 0) return volume;
    const vesk_it_channel *channel = voice->channel;
    if (channel) {
        if (channel->flags & VESK_IT_CHANNEL_MUTED) return 0;
        // Tremor in its silent phase.
        if ((channel->tremor_state & 0xC0) == 0x80) return 0;
    }

    int32_t v = voice->volume * 32 + voice->tremolo_depth * it_sine[voice->tremolo_pos];
    if (v <= 0) return 0;
    if (v > 2048) v = 2048;

    // Each group of factors is exactly 1 at full scale:
    // 2048 x 64 x 64 x 128 x 128 = 2^37.
    float r = volume * static_cast<float>(v);
    r *= static_cast<float>(voice->sample ? voice->sample->global_volume : 0);
    r *= static_cast<float>(voice->channel_volume);
    r *= static_cast<float>(sigrenderer->global_volume);
    r *= static_cast<float>(sigrenderer->sigdata->mixing_volume);
    r *= 0x1p-37f;
    if (r == 0 || !voice->instrument) return r;

    if (voice->env_instrument && (voice->env_instrument->volume_envelope.flags & VESK_IT_ENV_ON)) {
        r *= static_cast<float>(voice->vol_env.value);
        r *= 0x1p-14f;
    }
    r *= static_cast<float>(voice->instrument->global_volume);
    // 128 x 1024 = 2^17.
    float faded = static_cast<float>(voice->fadeout) * r;
    return faded * 0x1p-17f;
}

void it_apply_pitch_modulation(int32_t flags, const vesk_it_voice *voice, float &step, int32_t &cutoff,
                               it_modulation_memos *memos) {
    const vesk_it_sample *sample = voice->sample;
    int64_t sine = it_sine[voice->autovib_pos];
    int64_t depth = 0;
    if (sample) {
        if (flags & VESK_IT_XM_MODE) {
            depth = sample->vibrato_depth;
            // A linear sweep over vibrato_rate ticks.
            if (sample->vibrato_rate != 0)
                depth = static_cast<int64_t>(sample->vibrato_depth) * voice->autovib_depth / sample->vibrato_rate;
        } else {
            depth = voice->autovib_depth >> 8;
        }
    }
    step *= pitch_factor((sine * depth) >> 4, memos ? &memos->auto_vibrato : nullptr);

    const vesk_it_instrument *instrument = voice->env_instrument;
    if (instrument && (instrument->pitch_envelope.flags & VESK_IT_ENV_ON)) {
        int64_t e = voice->pitch_env.value;
        if (instrument->pitch_envelope.flags & VESK_IT_ENV_PITCH_IS_FILTER) {
            // -32 closes the filter, 0 leaves the cutoff, +32 doubles it.
            int64_t moved = ((e + 8192) * cutoff) >> 14;
            cutoff = static_cast<int32_t>(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
        } else {
            // Half a semitone per node unit.
            step *= pitch_factor(e >> 1, memos ? &memos->pitch_envelope : nullptr);
        }
    }
}

}  // namespace vesk
