// MIDI macros: Zxx and SFx expand a macro of the module's MIDI
// configuration into bytes; each byte goes to the host's MIDI callback and,
// unless the host consumes it, to a small interpreter that understands the
// bytes with which IT modules drive the resonant filter.
#include <algorithm>

#include "player/events.h"
#include "player/internal.h"

namespace vesk {

namespace {

// A macro holds at most this many bytes, whatever its length byte says.
constexpr int macro_capacity = 16;

// The built-in configuration: SF0 sends "F0 F0 00 p" (filter cutoff from
// the parameter), Z80 + n sends "F0 F0 01 8n" (resonance 8 n); every other
// macro is empty.
constexpr vesk_it_midi make_default_midi() {
    vesk_it_midi midi{};
    midi.sf_macro[0][0] = 0xF0;
    midi.sf_macro[0][1] = 0xF0;
    midi.sf_macro[0][2] = 0x00;
    midi.sf_macro_len[0] = 4;
    midi.sf_macro_z[0] = 0x0008;  // byte 3 is the parameter
    for (int n = 0; n < 16; ++n) {
        midi.z_macro[n][0] = 0xF0;
        midi.z_macro[n][1] = 0xF0;
        midi.z_macro[n][2] = 0x01;
        midi.z_macro[n][3] = static_cast<unsigned char>(8 * n);
        midi.z_macro_len[n] = 4;
    }
    return midi;
}

// States of the per-channel interpreter.
enum parse_state : unsigned char {
    parse_idle = 0,
    parse_one_f0 = 1,
    parse_two_f0 = 2,
    parse_cutoff = 3,     // "F0 F0 00": a cutoff byte follows
    parse_resonance = 4,  // "F0 F0 01": a resonance byte follows
};

void interpret_midi_byte(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char byte) {
    switch (channel->midi_parse_state) {
    case parse_idle:
    case parse_one_f0:
        if (byte == 0xF0) {
            ++channel->midi_parse_state;
            return;
        }
        if (byte == 0xFA || byte == 0xFC || byte == 0xFF) {
            // Start, stop and reset: every channel's filter opens.
            it_count_work(sigrenderer, VESK_IT_N_CHANNELS * it_work::filter_reset_channel);
            for (vesk_it_channel &each : sigrenderer->channel) {
                each.filter_cutoff = 127;
                each.filter_resonance = 0;
            }
        }
        break;
    case parse_two_f0:
        if (byte == 0x00) {
            channel->midi_parse_state = parse_cutoff;
            return;
        }
        if (byte == 0x01) {
            channel->midi_parse_state = parse_resonance;
            return;
        }
        break;
    case parse_cutoff:
        if (byte < 0x80) channel->filter_cutoff = byte;
        break;
    case parse_resonance:
        if (byte < 0x80) channel->filter_resonance = byte;
        break;
    default: break;
    }
    channel->midi_parse_state = parse_idle;
}

}  // namespace

constinit const vesk_it_midi it_default_midi = make_default_midi();

void it_send_midi_byte(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char byte) {
    it_count_work(sigrenderer, it_work::midi_byte);
    const vesk_it_callbacks *callbacks = sigrenderer->callbacks;
    if (callbacks && callbacks->midi) {
        int channel_number = static_cast<int>(channel - sigrenderer->channel);
        if (callbacks->midi(callbacks->midi_data, channel_number, byte)) return;  // consumed
    }
    interpret_midi_byte(sigrenderer, channel, byte);
}

void it_send_midi_macro(vesk_it_sigrenderer *sigrenderer, vesk_it_channel *channel, unsigned char value) {
    const vesk_it_midi &midi = sigrenderer->sigdata->midi ? *sigrenderer->sigdata->midi : it_default_midi;
    if (value >= 0x80) {
        const int macro = value - 0x80;
        const int length = std::min<int>(midi.z_macro_len[macro], macro_capacity);
        for (int i = 0; i < length; ++i) it_send_midi_byte(sigrenderer, channel, midi.z_macro[macro][i]);
        return;
    }
    const int macro = channel->active_macro & 0x0F;
    const int length = std::min<int>(midi.sf_macro_len[macro], macro_capacity);
    const unsigned parameter_mask = midi.sf_macro_z[macro];
    for (int i = 0; i < length; ++i) {
        unsigned char byte = (parameter_mask >> i) & 1 ? value : midi.sf_macro[macro][i];
        it_send_midi_byte(sigrenderer, channel, byte);
    }
}

}  // namespace vesk
