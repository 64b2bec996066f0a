// The XM reader's file header, order table and finishing steps, and its
// exported entry points.
//
// Failure policy: a wrong signature, version or header size, a count beyond
// the format's limits, a malformed pattern, instrument or sample header, a
// stream that ends early and any allocation that fails reject the whole
// file; the partial model is freed and the reader returns null. Nothing is
// cut or skipped to rescue a damaged file.
#include <cstring>
#include <memory>

#include "core/interface.h"
#include "core/memory.h"
#include "formats/loader.h"
#include "formats/xm_reader.h"

namespace vesk {

namespace {

struct sigdata_unloader {
    void operator()(vesk_it_sigdata *sigdata) const { _vesk_it_unload_sigdata(sigdata); }
};
using sigdata_owner = std::unique_ptr<vesk_it_sigdata, sigdata_unloader>;

// The model's flags for every XM module; the file adds linear slides.
constexpr int32_t xm_model_flags =
    VESK_IT_STEREO                // kept for hosts, not read by the player
    | VESK_IT_USE_INSTRUMENTS     // instrument numbers name instruments and their keymaps
    | VESK_IT_OLD_EFFECTS         // vibrato, tremor and sample offsets by the older rules XM shares
    | VESK_IT_COMPATIBLE_GXX      // tone portamento keeps a memory of its own
    | VESK_IT_XM_MODE;            // notes, effects, envelopes and loops by XM rules

// The initial volumes and pans of every module read from XM: XM has no
// global or channel settings of its own.
constexpr int32_t xm_global_volume = 128;
constexpr int32_t xm_mixing_volume = 48;
constexpr int32_t xm_pan_separation = 128;
constexpr unsigned char xm_channel_pan = 32;
constexpr unsigned char xm_channel_volume = 64;

bool read_signature(veskfile *f) {
    char text[xm::signature_size];
    if (veskfile_getnc(text, xm::signature_size, f) < xm::signature_size) return false;
    return std::memcmp(text, xm::signature, xm::signature_size) == 0;
}

// What the file header announces beyond the model's own fields.
struct song_counts {
    int channels, patterns, instruments;
};

// The rest of the file header and the order list.
bool read_song_header(vesk_it_sigdata *sigdata, song_counts &counts, veskfile *f) {
    if (veskfile_getnc(sigdata->name, xm::module_name_size, f) < xm::module_name_size) return false;
    sigdata->name[xm::module_name_size] = '\0';

    if (veskfile_getc(f) != xm::name_terminator) return false;
    if (veskfile_skip(f, xm::tracker_name_size) != 0) return false;
    if (veskfile_igetw(f) != xm::supported_version) return false;
    if (veskfile_igetl(f) != xm::file_header_size) return false;

    const int n_orders = veskfile_igetw(f);
    sigdata->restart_position = static_cast<unsigned char>(veskfile_igetw(f));
    counts.channels = veskfile_igetw(f);
    counts.patterns = veskfile_igetw(f);
    counts.instruments = veskfile_igetw(f);
    const int header_flags = veskfile_igetw(f);
    const int speed = veskfile_igetw(f);
    const int tempo = veskfile_igetw(f);
    if (veskfile_error(f)) return false;
    if (n_orders < 1 || n_orders > xm::max_orders || counts.patterns > xm::max_patterns ||
        counts.instruments > xm::max_instruments || counts.channels > xm::max_channels)
        return false;

    sigdata->n_orders = n_orders;
    sigdata->speed = speed == 0 ? xm::default_speed : speed;
    // Stored as read, also 0 or above 255: the playback state decides.
    sigdata->tempo = tempo;
    // Linear slides: pitch moves in 1/256 semitones rather than Amiga periods.
    sigdata->flags = xm_model_flags | ((header_flags & xm::flag_linear_slides) ? VESK_IT_LINEAR_SLIDES : 0);

    sigdata->order = static_cast<unsigned char *>(allocate(static_cast<std::size_t>(n_orders)));
    if (!sigdata->order) return false;
    if (veskfile_getnc(sigdata->order, n_orders, f) < n_orders) return false;
    return veskfile_skip(f, xm::order_table_size - n_orders) == 0;
}

// The record arrays, zeroed. Each count goes into the model together with
// its array, so that an unload never walks an array that was not allocated.
template <class Record>
bool allocate_records(Record *&array, int32_t &count, int wanted) {
    if (wanted == 0) return true;
    array = static_cast<Record *>(allocate_zeroed(static_cast<std::size_t>(wanted), sizeof(Record)));
    if (!array) return false;
    count = wanted;
    return true;
}

void set_initial_mix(vesk_it_sigdata *sigdata) {
    sigdata->global_volume = xm_global_volume;
    sigdata->mixing_volume = xm_mixing_volume;
    sigdata->pan_separation = xm_pan_separation;
    std::memset(sigdata->channel_pan, xm_channel_pan, sizeof sigdata->channel_pan);
    std::memset(sigdata->channel_volume, xm_channel_volume, sizeof sigdata->channel_volume);
}

}  // namespace

bool xm_skip(veskfile *f, std::uint64_t n) {
    // A long counts at least 2^31 - 1 bytes on every platform.
    constexpr std::uint64_t step = 0x7FFFFFFF;
    while (n > 0) {
        const std::uint64_t part = n < step ? n : step;
        if (veskfile_skip(f, static_cast<long>(part)) != 0) return false;
        n -= part;
    }
    return true;
}

vesk_it_sigdata *xm_read_sigdata(veskfile *f) {
    if (!read_signature(f)) return nullptr;

    // Zeroed: every pointer null and every count 0 until its array exists.
    sigdata_owner sigdata(it_new_model());
    if (!sigdata) return nullptr;

    song_counts counts{};
    if (!read_song_header(sigdata.get(), counts, f)) return nullptr;
    if (!allocate_records(sigdata->pattern, sigdata->n_patterns, counts.patterns)) return nullptr;
    if (!xm_read_patterns(sigdata.get(), counts.channels, f)) return nullptr;
    if (!allocate_records(sigdata->instrument, sigdata->n_instruments, counts.instruments)) return nullptr;
    for (int i = 0; i < sigdata->n_instruments; ++i) {
        if (!xm_read_instrument(sigdata.get(), i, f)) return nullptr;
    }
    set_initial_mix(sigdata.get());
    return sigdata.release();
}

}  // namespace vesk

VESK_BEGIN_DECLS

VESK_API kiv *vesk_read_xm_quick(veskfile *f) {
    return vesk::guarded<kiv *>(nullptr, [&] { return vesk::make_module_kiv(vesk::xm_read_sigdata(f)); });
}

VESK_API kiv *vesk_read_xm(veskfile *f) { return vesk::with_initial_runthrough(vesk_read_xm_quick(f)); }

VESK_API kiv *vesk_load_xm_quick(const char *filename) {
    return vesk::load_module_quick(filename, vesk_read_xm_quick);
}

VESK_API kiv *vesk_load_xm(const char *filename) { return vesk::with_initial_runthrough(vesk_load_xm_quick(filename)); }

VESK_END_DECLS
