// XM and MOD effect commands to the model's effect numbers.
//
// XM numbers its commands 0 to 9 for the digits and 10 to 35 for the letters
// A to Z; MOD's sixteen commands use the same numbers. The model follows IT
// (1 to 26 for A to Z) and adds effects of its own (27 to 33) for the XM
// behaviour that IT lacks. The families E and X choose a sub-command by the
// parameter's high nibble; here they are numbered on from 36 (E0x to EFx)
// and 52 (X0x to XFx), so that one table covers every command.
#include <algorithm>

#include "vesk.h"

namespace vesk {

namespace {

// XM command numbers, as they stand in a file.
constexpr int xm_arpeggio = 0;
constexpr int xm_portamento_up = 1;
constexpr int xm_portamento_down = 2;
constexpr int xm_tone_portamento = 3;
constexpr int xm_vibrato = 4;
constexpr int xm_volslide_toneporta = 5;
constexpr int xm_volslide_vibrato = 6;
constexpr int xm_tremolo = 7;
constexpr int xm_set_panning = 8;
constexpr int xm_sample_offset = 9;
constexpr int xm_volume_slide = 10;        // A
constexpr int xm_jump_to_order = 11;       // B
constexpr int xm_set_volume = 12;          // C
constexpr int xm_pattern_break = 13;       // D
constexpr int xm_extended = 14;            // E: sub-command in the high nibble
constexpr int xm_set_tempo_bpm = 15;       // F
constexpr int xm_set_global_volume = 16;   // G
constexpr int xm_global_volume_slide = 17; // H
constexpr int xm_key_off = 20;             // K
constexpr int xm_set_envelope_pos = 21;    // L
constexpr int xm_panning_slide = 25;       // P
constexpr int xm_multi_retrig = 27;        // R
constexpr int xm_tremor = 29;              // T
constexpr int xm_extra_fine_porta = 33;    // X: sub-command in the high nibble
constexpr int xm_last_command = 35;        // Z

// The sub-commands of E and X, numbered on after the plain commands.
constexpr int xm_e_base = 36;
constexpr int xm_x_base = 52;
constexpr int xm_e(int sub) { return xm_e_base + sub; }
constexpr int xm_x(int sub) { return xm_x_base + sub; }

// Fxx below this sets the speed, from it on the tempo.
constexpr int xm_first_tempo = 0x20;
// Gxx at this and above sets the full global volume.
constexpr int xm_full_global_volume = 0x40;

// A slide parameter with both nibbles set slides up: the low nibble goes.
int upward_slide_wins(int value) { return (value & 0xF0) ? (value & 0xF0) : value; }

// E4x and E7x choose the waveform in bits 0 and 1 and "no retrigger" in bit
// 3; bit 2 has no meaning for the player's S3x and S4x.
int waveform_bits(int x) { return x & ~4; }

// The model's effect and value for one command, or false when the model has
// no counterpart.
bool convert(int effect, int value, int &model_effect, int &model_value) {
    model_value = value;
    switch (effect) {
    case xm_arpeggio: model_effect = VESK_IT_ARPEGGIO; return true;
    case xm_portamento_up: model_effect = VESK_IT_XM_PORTAMENTO_UP; return true;
    case xm_portamento_down: model_effect = VESK_IT_XM_PORTAMENTO_DOWN; return true;
    case xm_tone_portamento: model_effect = VESK_IT_TONE_PORTAMENTO; return true;
    case xm_vibrato: model_effect = VESK_IT_VIBRATO; return true;
    case xm_volslide_toneporta: model_effect = VESK_IT_VOLSLIDE_TONEPORTA; return true;
    case xm_volslide_vibrato: model_effect = VESK_IT_VOLSLIDE_VIBRATO; return true;
    case xm_tremolo: model_effect = VESK_IT_TREMOLO; return true;
    case xm_set_panning: model_effect = VESK_IT_SET_PANNING; return true;
    case xm_sample_offset: model_effect = VESK_IT_SET_SAMPLE_OFFSET; return true;
    case xm_volume_slide:
        model_effect = VESK_IT_VOLUME_SLIDE;
        model_value = upward_slide_wins(value);
        return true;
    case xm_jump_to_order: model_effect = VESK_IT_JUMP_TO_ORDER; return true;
    case xm_set_volume: model_effect = VESK_IT_SET_CHANNEL_VOLUME; return true;
    case xm_pattern_break:
        // The row is written as two decimal digits.
        model_effect = VESK_IT_BREAK_TO_ROW;
        model_value = 10 * (value >> 4) + (value & 15);
        return true;
    case xm_set_tempo_bpm:
        model_effect = value < xm_first_tempo ? VESK_IT_SET_SPEED : VESK_IT_SET_SONG_TEMPO;
        return true;
    case xm_set_global_volume:
        // XM's global volume runs 0 to 64, the model's 0 to 128; anything
        // above 0x40 is full volume, as the format's tracker plays it.
        model_effect = VESK_IT_SET_GLOBAL_VOLUME;
        model_value = 2 * std::min(value, xm_full_global_volume);
        return true;
    case xm_global_volume_slide:
        model_effect = VESK_IT_GLOBAL_VOLUME_SLIDE;
        model_value = upward_slide_wins(value);
        return true;
    case xm_key_off: model_effect = VESK_IT_XM_KEY_OFF; return true;
    case xm_set_envelope_pos: model_effect = VESK_IT_XM_SET_ENVELOPE_POSITION; return true;
    case xm_panning_slide:
        model_effect = VESK_IT_PANNING_SLIDE;
        model_value = upward_slide_wins(value);
        return true;
    case xm_multi_retrig: model_effect = VESK_IT_RETRIGGER_NOTE; return true;
    case xm_tremor: model_effect = VESK_IT_TREMOR; return true;

    // E family: the value is the sub-command's nibble. Fine portamentos
    // become IT's Fxy/Exy with the fine marker F0; the others become S
    // commands.
    case xm_e(0x0): model_effect = VESK_IT_S; model_value = 0x00 + value; return true;  // filter: S0x
    case xm_e(0x1): model_effect = VESK_IT_PORTAMENTO_UP; model_value = 0xF0 + value; return true;
    case xm_e(0x2): model_effect = VESK_IT_PORTAMENTO_DOWN; model_value = 0xF0 + value; return true;
    case xm_e(0x3): model_effect = VESK_IT_S; model_value = 0x10 + value; return true;  // glissando: S1x
    case xm_e(0x4): model_effect = VESK_IT_S; model_value = 0x30 + waveform_bits(value); return true;
    case xm_e(0x5): model_effect = VESK_IT_S; model_value = 0x20 + value; return true;  // finetune: S2x
    case xm_e(0x6): model_effect = VESK_IT_S; model_value = 0xB0 + value; return true;  // pattern loop: SBx
    case xm_e(0x7): model_effect = VESK_IT_S; model_value = 0x40 + waveform_bits(value); return true;
    case xm_e(0x9): model_effect = VESK_IT_XM_RETRIGGER_NOTE; return true;
    case xm_e(0xA): model_effect = VESK_IT_XM_FINE_VOLSLIDE_UP; return true;
    case xm_e(0xB): model_effect = VESK_IT_XM_FINE_VOLSLIDE_DOWN; return true;
    case xm_e(0xC): model_effect = VESK_IT_S; model_value = 0xC0 + value; return true;  // note cut: SCx
    case xm_e(0xD): model_effect = VESK_IT_S; model_value = 0xD0 + value; return true;  // note delay: SDx
    case xm_e(0xE): model_effect = VESK_IT_S; model_value = 0xE0 + value; return true;  // pattern delay: SEx

    // X family: extra-fine portamentos, IT's Fxy/Exy with the marker E0.
    case xm_x(0x1): model_effect = VESK_IT_PORTAMENTO_UP; model_value = 0xE0 + value; return true;
    case xm_x(0x2): model_effect = VESK_IT_PORTAMENTO_DOWN; model_value = 0xE0 + value; return true;

    default: return false;  // I, J, M to O, Q, S, U to W, Y, Z, E8x, EFx, X0x, X3x to XFx
    }
}

}  // namespace

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API void _vesk_it_xm_convert_effect(int effect, int value, vesk_it_entry *entry) {
    // An XM cell with command 0 and parameter 0 carries no effect at all.
    if ((effect == 0 && value == 0) || effect < 0 || effect > vesk::xm_last_command) return;
    value &= 0xFF;

    if (effect == vesk::xm_extended) {
        effect = vesk::xm_e_base + (value >> 4);
        value &= 15;
    } else if (effect == vesk::xm_extra_fine_porta) {
        effect = vesk::xm_x_base + (value >> 4);
        value &= 15;
    }

    int model_effect = 0;
    int model_value = 0;
    if (!vesk::convert(effect, value, model_effect, model_value)) {
        entry->mask &= ~VESK_IT_ENTRY_EFFECT;
        return;
    }
    entry->mask |= VESK_IT_ENTRY_EFFECT;
    entry->effect = static_cast<unsigned char>(model_effect);
    entry->effectvalue = static_cast<unsigned char>(model_value);
}

VESK_END_DECLS
