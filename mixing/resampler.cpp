// The exported resampler calls: three families by source element (full
// width, 16-bit, 8-bit) times four layouts, plus the _n calls that choose the
// family by a width argument. Each is a thin wrapper of the templates in
// resampler.h, generated from the tables below. None of them can throw.
#include "mixing/resampler.h"

#include "core/memory.h"

namespace vesk {
namespace {

// Allocates a record and hands it to reset_resampler, which stores the source pointer rather than
// a copy of the data, so the source must outlive the record's use. The result is null when the
// allocation fails. Otherwise the caller owns the record and gives it back through an end call.
template <class Element>
vesk_resampler *start_resampler(const Element *source, int source_channels, long position, long start,
                                long end) {
    // The reset clears only the history elements its channel count covers, three of the six for
    // mono and none for a count of zero or less, so the rest keep what the allocation left there.
    auto *resampler = static_cast<vesk_resampler *>(allocate_zeroed(1, sizeof(vesk_resampler)));
    // reset_resampler writes through its pointer without testing it, so a failed allocation must
    // skip it.
    if (resampler != nullptr) reset_resampler(resampler, source, source_channels, position, start, end);
    return resampler;
}

// Calls `call` with a value of the element type that a width argument
// selects: 8 and 16 their own widths, anything else full width.
template <class Call>
decltype(auto) by_width(int width, Call &&call) {
    // The zero passed to `call` matters only for its type, which the lambdas read with decltype.
    // The return type is deduced, so `call` must return the same type for all three elements.
    // Width 24, for example, matches neither test and runs as vesk_sample.
    if (width == 8) return call(int8_t{});
    if (width == 16) return call(int16_t{});
    return call(vesk_sample{});
}

}  // namespace

// Turns the run-time width and channel count into template arguments. The result is the number of
// frames advanced, less than `frames` when the resampler stops on the way and 0 for a null or
// stopped one.
long advance_silently_n(int width, int source_channels, vesk_resampler *resampler, long frames, float delta,
                        vesk_resample_bounds_callback folding) {
    return by_width(width, [&](auto element) {
        using Element = decltype(element);
        // The channel count sets the stride through source and history. Any count other than 2
        // takes the mono path below.
        if (source_channels == 2) return advance_silently<Element, 2>(resampler, frames, delta, folding);
        return advance_silently<Element, 1>(resampler, frames, delta, folding);
    });
}

}  // namespace vesk

// The volume arguments of each layout: mono into mono takes one volume, the
// others a left and a right one (for a stereo source into mono output, one
// per source channel).
#define VESK_VOLUME_PARAMETERS_1_1 float volume
// The templates take two volumes in every layout, so 0.0f fills the second place. resample and
// peek_current_sample ignore it for mono into mono, where the left volume alone decides whether
// the call is silent.
#define VESK_VOLUME_ARGUMENTS_1_1 volume, 0.0f
#define VESK_VOLUME_PARAMETERS_1_2 float volume_left, float volume_right
#define VESK_VOLUME_ARGUMENTS_1_2 volume_left, volume_right
#define VESK_VOLUME_PARAMETERS_2_1 VESK_VOLUME_PARAMETERS_1_2
#define VESK_VOLUME_ARGUMENTS_2_1 VESK_VOLUME_ARGUMENTS_1_2
#define VESK_VOLUME_PARAMETERS_2_2 VESK_VOLUME_PARAMETERS_1_2
#define VESK_VOLUME_ARGUMENTS_2_2 VESK_VOLUME_ARGUMENTS_1_2

// Source channels, output channels.
#define VESK_LAYOUTS(X, ...) \
    X(1, 1, __VA_ARGS__)     \
    X(1, 2, __VA_ARGS__)     \
    X(2, 1, __VA_ARGS__)     \
    X(2, 2, __VA_ARGS__)

// Name suffix, source element.
#define VESK_FAMILIES(X) \
    X(, vesk_sample)     \
    X(_16, int16_t)      \
    X(_8, int8_t)

// Defines the resample and peek calls of one layout. The channel counts are pasted into the
// function name and also pick the volume lists, so suffix _16 with 1 and 2 gives
// vesk_resample_16_1_2. The first call adds to what the destination holds; the peek overwrites its
// output.
#define VESK_DEFINE_LAYOUT(in, out, suffix, Element)                                                         \
    long vesk_resample##suffix##_##in##_##out(vesk_resampler *resampler, vesk_sample *destination,            \
                                              long frames, VESK_VOLUME_PARAMETERS_##in##_##out, float delta) { \
        return vesk::resample<Element, in, out>(resampler, destination, frames,                                \
                                                VESK_VOLUME_ARGUMENTS_##in##_##out, delta);                   \
    }                                                                                                         \
    void vesk_resample_get_current_sample##suffix##_##in##_##out(                                            \
        vesk_resampler *resampler, VESK_VOLUME_PARAMETERS_##in##_##out, vesk_sample *output) {                \
        vesk::peek_current_sample<Element, in, out>(resampler, VESK_VOLUME_ARGUMENTS_##in##_##out, output);   \
    }

#define VESK_DEFINE_FAMILY(suffix, Element)                                                                  \
    void vesk_reset_resampler##suffix(vesk_resampler *resampler, const Element *source, int source_channels, \
                                      long position, long start, long end) {                                 \
        vesk::reset_resampler(resampler, source, source_channels, position, start, end);                     \
    }                                                                                                        \
    vesk_resampler *vesk_start_resampler##suffix(const Element *source, int source_channels, long position,  \
                                                 long start, long end) {                                     \
        return vesk::start_resampler(source, source_channels, position, start, end);                         \
    }                                                                                                        \
    /* Every family's record has the same layout, so any end call frees any. */                              \
    void vesk_end_resampler##suffix(vesk_resampler *resampler) { vesk::release(resampler); }                 \
    VESK_LAYOUTS(VESK_DEFINE_LAYOUT, suffix, Element)

// The width must match the one the record was reset with: the record is given no width or channel
// count to check against, and its source and history are read as the chosen type. `unused` takes
// the extra argument that VESK_LAYOUTS passes on.
#define VESK_DEFINE_WIDTH_LAYOUT(in, out, unused)                                                            \
    long vesk_resample_n_##in##_##out(int width, vesk_resampler *resampler, vesk_sample *destination,         \
                                      long frames, VESK_VOLUME_PARAMETERS_##in##_##out, float delta) {        \
        return vesk::by_width(width, [&](auto element) {                                                      \
            return vesk::resample<decltype(element), in, out>(resampler, destination, frames,                 \
                                                              VESK_VOLUME_ARGUMENTS_##in##_##out, delta);     \
        });                                                                                                   \
    }                                                                                                         \
    void vesk_resample_get_current_sample_n_##in##_##out(int width, vesk_resampler *resampler,               \
                                                         VESK_VOLUME_PARAMETERS_##in##_##out,                 \
                                                         vesk_sample *output) {                               \
        vesk::by_width(width, [&](auto element) {                                                             \
            vesk::peek_current_sample<decltype(element), in, out>(resampler,                                  \
                                                                  VESK_VOLUME_ARGUMENTS_##in##_##out, output); \
        });                                                                                                   \
    }

VESK_BEGIN_DECLS

int vesk_resampling_quality = 2;

// Each family yields a reset, a start and an end call plus two calls for each of four layouts: 11
// functions, 33 over the three families.
VESK_FAMILIES(VESK_DEFINE_FAMILY)
VESK_LAYOUTS(VESK_DEFINE_WIDTH_LAYOUT, 0)

void vesk_reset_resampler_n(int width, vesk_resampler *resampler, const void *source, int source_channels,
                            long position, long start, long end) {
    // The width decides which history array is cleared, and in what element type.
    vesk::by_width(width, [&](auto element) {
        using Element = decltype(element);
        vesk::reset_resampler(resampler, static_cast<const Element *>(source), source_channels, position, start,
                              end);
    });
}

vesk_resampler *vesk_start_resampler_n(int width, const void *source, int source_channels, long position,
                                       long start, long end) {
    return vesk::by_width(width, [&](auto element) {
        using Element = decltype(element);
        // The void pointer carries no element type, so this cast is what selects the
        // start_resampler instance.
        return vesk::start_resampler(static_cast<const Element *>(source), source_channels, position, start,
                                     end);
    });
}

// The width plays no part here, since release is given only the record. The source data remains
// the caller's to free.
void vesk_end_resampler_n(int, vesk_resampler *resampler) { vesk::release(resampler); }

VESK_END_DECLS
