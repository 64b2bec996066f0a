// Click removers: steps recorded in a mix are cancelled where they occur by
// an offset that then decays exponentially, so the signal glides instead of
// jumping; the offset left at the end of a block carries into the next.
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

int32_t saturate32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// sample = saturate32(sample + added) for an `added` that fits 32 bits, as
// the offsets do (they are held to the 32-bit range): a sum overflows only
// toward the sign the sample has.
void add_saturated(vesk_sample &sample, int64_t added) {
    int32_t sum;
    if (__builtin_add_overflow(sample, static_cast<int32_t>(added), &sum)) sum = sample < 0 ? INT32_MIN : INT32_MAX;
    sample = sum;
}

// The per-frame decay in units of 2^-31: 0.5^(1/halflife). A half-life of 0
// or less, or not a number, gives 0 (an offset reaches one element); the
// result is clamped below 2^31, which also covers huge and infinite
// half-lives, before it is converted.
int32_t decay_factor(float halflife) {
    double h = halflife;
    if (!(h > 0.0)) return 0;
    double factor = std::pow(0.5, 1.0 / h) * 2147483648.0;
    if (!(factor < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(factor);
}

// Stable merge sort of a singly linked list of `count` clicks, ascending by
// position; of equal positions the one earlier in the list stays first.
vesk_click *merge_sort_clicks(vesk_click *list, int32_t count) {
    if (count < 2) return list;
    int32_t first_count = (count + 1) >> 1;
    vesk_click *last_of_first = list;
    for (int32_t i = 1; i < first_count; ++i) last_of_first = last_of_first->next;
    vesk_click *second = last_of_first->next;
    last_of_first->next = nullptr;
    vesk_click *first = merge_sort_clicks(list, first_count);
    second = merge_sort_clicks(second, count >> 1);
    vesk_click *head = nullptr;
    vesk_click **tail = &head;
    while (first && second) {
        vesk_click **taken = second->position < first->position ? &second : &first;
        *tail = *taken;
        tail = &(*taken)->next;
        *taken = (*taken)->next;
    }
    *tail = first ? first : second;
    return head;
}

// The same order as the merge sort gives, faster for what a player records:
// a few distinct positions (where the runs between two ticks begin and end)
// with many clicks at each. The clicks are dealt, in list order, into one
// chain per position, and the chains are joined by ascending position. Past
// `most_positions` distinct positions the chains so far, then the rest of
// the list, go to the merge sort: equal positions still stand in list order
// there, which is all a stable sort looks at.
vesk_click *sort_clicks(vesk_click *list, int32_t count) {
    constexpr int most_positions = 32;
    struct chain {
        long position;
        vesk_click *head;
        vesk_click **tail;
    };
    chain chains[most_positions];
    int n_chains = 0, last = 0;
    vesk_click *click = list;
    for (; click; click = click->next) {
        // Clicks come in runs of one position: look at the last chain first.
        int found = last < n_chains && chains[last].position == click->position ? last : -1;
        for (int k = 0; found < 0 && k < n_chains; ++k)
            if (chains[k].position == click->position) found = k;
        if (found < 0) {
            if (n_chains == most_positions) break;
            chains[n_chains] = {click->position, nullptr, &chains[n_chains].head};
            found = n_chains++;
        }
        *chains[found].tail = click;
        chains[found].tail = &click->next;
        last = found;
    }
    if (click) {
        vesk_click *rest = click;
        vesk_click **tail = &list;
        for (int k = 0; k < n_chains; ++k) {
            *tail = chains[k].head;
            tail = chains[k].tail;
        }
        *tail = rest;
        return merge_sort_clicks(list, count);
    }
    // Few chains: an insertion sort by their distinct positions.
    for (int k = 1; k < n_chains; ++k)
        for (int j = k; j > 0 && chains[j].position < chains[j - 1].position; --j) std::swap(chains[j], chains[j - 1]);
    vesk_click *head = nullptr;
    vesk_click **tail = &head;
    for (int k = 0; k < n_chains; ++k) {
        *tail = chains[k].head;
        tail = chains[k].tail;
    }
    *tail = nullptr;
    return head;
}

// The walk over one channel's elements: `element` is the next element index,
// `offset` the running offset. Between two clicks the offset's sign is fixed
// and its magnitude decays, rounded down at every element, so a negative
// offset decays exactly like its positive mirror. The magnitude is formed in
// 64 bits, so offsets up to the 32-bit limits neither overflow nor wrap.
struct click_walk {
    vesk_sample *samples;  // null: the offset decays without being written
    int64_t element;
    int64_t step;
    int64_t offset;
    int64_t factor;

    void process_until(int64_t end) {
        if (element >= end) return;
        bool negative = offset < 0;
        uint64_t magnitude = static_cast<uint64_t>(negative ? -offset : offset);
        while (element < end && magnitude != 0) {
            if (samples) {
                int64_t added = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
                samples[element] = saturate32(samples[element] + added);
            }
            magnitude = (magnitude * static_cast<uint64_t>(factor)) >> 31;
            element += step;
        }
        // Once the offset is gone the rest of the stretch is left as it is.
        if (element < end) element += (end - element + step - 1) / step * step;
        offset = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    }
};

// The two channels of a pair, frames interleaved, walked together up to
// element `end` of each (both walks stand at the same frame, their sample
// pointers one element apart, step 2). Each decay is a chain of dependent
// multiplications; taking the two chains side by side lets them overlap.
// Cutting a stretch where the other channel has a click changes nothing:
// the offset keeps its sign while it decays.
void process_pair_until(click_walk &first, click_walk &second, int64_t end) {
    int64_t element = first.element;
    if (element < end) {
        const bool first_negative = first.offset < 0, second_negative = second.offset < 0;
        uint64_t first_magnitude = static_cast<uint64_t>(first_negative ? -first.offset : first.offset);
        uint64_t second_magnitude = static_cast<uint64_t>(second_negative ? -second.offset : second.offset);
        const uint64_t factor = static_cast<uint64_t>(first.factor);
        // x ^ sign - sign negates x where sign is all ones, without a branch.
        const int64_t first_sign = first_negative ? -1 : 0, second_sign = second_negative ? -1 : 0;
        vesk_sample *const first_samples = first.samples, *const second_samples = second.samples;
        // A channel whose offset is gone adds zeros until the other's is gone
        // too, which changes nothing.
        for (; element < end && (first_magnitude | second_magnitude) != 0; element += 2) {
            if (first_samples) {
                add_saturated(first_samples[element], (static_cast<int64_t>(first_magnitude) ^ first_sign) - first_sign);
                add_saturated(second_samples[element],
                              (static_cast<int64_t>(second_magnitude) ^ second_sign) - second_sign);
            }
            first_magnitude = (first_magnitude * factor) >> 31;
            second_magnitude = (second_magnitude * factor) >> 31;
        }
        first.offset = first_negative ? -static_cast<int64_t>(first_magnitude) : static_cast<int64_t>(first_magnitude);
        second.offset =
            second_negative ? -static_cast<int64_t>(second_magnitude) : static_cast<int64_t>(second_magnitude);
        // Both offsets are gone: the rest of the stretch is left as it is.
        if (element < end) element = end;
    }
    first.element = second.element = element;
}

// The remover's pending clicks in the order they take effect; the list is
// left empty.
vesk_click *take_sorted_clicks(vesk_click_remover *cr) {
    vesk_click *clicks = sort_clicks(cr->clicks, cr->click_count);
    cr->clicks = nullptr;
    cr->click_count = 0;
    return clicks;
}

// Subtracts the first click's jump from the walk's offset and frees it;
// returns the next click.
vesk_click *apply_click(click_walk &walk, vesk_click *click) {
    walk.offset = saturate32(walk.offset - click->jump);
    vesk_click *next = click->next;
    release(click);
    return next;
}

// The clicks' positions past the block take effect on the carried offset
// only: clamped to the block's end, never written past it.
int64_t click_frame(const vesk_click *click, int64_t frames) {
    return click->position < frames ? click->position : frames;
}

// vesk_remove_clicks on both removers of a pair at once, over the pair's
// interleaved frames.
void remove_clicks_pair(vesk_click_remover *first_cr, vesk_click_remover *second_cr, vesk_sample *samples,
                        long length, float halflife) {
    const int32_t factor = decay_factor(halflife);
    vesk_click *first_click = take_sorted_clicks(first_cr);
    vesk_click *second_click = take_sorted_clicks(second_cr);
    const int64_t frames = length > 0 ? length : 0;
    click_walk first{samples, 0, 2, first_cr->offset, factor};
    click_walk second{samples ? samples + 1 : nullptr, 0, 2, second_cr->offset, factor};
    while (first_click || second_click) {
        const int64_t first_frame = first_click ? click_frame(first_click, frames) : frames + 1;
        const int64_t second_frame = second_click ? click_frame(second_click, frames) : frames + 1;
        process_pair_until(first, second, 2 * (first_frame < second_frame ? first_frame : second_frame));
        if (first_frame <= second_frame)
            first_click = apply_click(first, first_click);
        else
            second_click = apply_click(second, second_click);
    }
    process_pair_until(first, second, 2 * frames);
    first_cr->offset = static_cast<int32_t>(first.offset);
    second_cr->offset = static_cast<int32_t>(second.offset);
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API vesk_click_remover *vesk_create_click_remover(void) {
    auto *cr = static_cast<vesk_click_remover *>(allocate(sizeof(vesk_click_remover)));
    if (!cr) return nullptr;
    cr->clicks = nullptr;
    cr->click_count = 0;
    cr->offset = 0;
    return cr;
}

VESK_API void vesk_record_click(vesk_click_remover *cr, long position, int32_t jump) {
    if (!cr || jump == 0) return;
    // A step before the first frame is cancelled by the offset at once.
    if (position <= 0) {
        cr->offset = saturate32(static_cast<int64_t>(cr->offset) - jump);
        return;
    }
    if (cr->click_count == INT32_MAX) return;
    auto *click = static_cast<vesk_click *>(allocate(sizeof(vesk_click)));
    if (!click) return;
    click->next = cr->clicks;
    click->position = position;
    click->jump = jump;
    cr->clicks = click;
    ++cr->click_count;
}

VESK_API void vesk_remove_clicks(vesk_click_remover *cr, vesk_sample *samples, long length, int32_t step,
                                 float halflife) {
    if (!cr) return;
    const int32_t factor = decay_factor(halflife);
    vesk_click *click = take_sorted_clicks(cr);
    // A step of 0 or less, or a negative length, covers no element.
    int64_t element_step = step > 0 ? step : 1;
    int64_t frames = step > 0 && length > 0 ? length : 0;
    click_walk walk{samples, 0, element_step, cr->offset, factor};
    while (click) {
        walk.process_until(click_frame(click, frames) * element_step);
        click = apply_click(walk, click);
    }
    walk.process_until(frames * element_step);
    cr->offset = static_cast<int32_t>(walk.offset);
}

VESK_API int32_t vesk_click_remover_get_offset(const vesk_click_remover *cr) { return cr ? cr->offset : 0; }

VESK_API void vesk_destroy_click_remover(vesk_click_remover *cr) {
    if (!cr) return;
    vesk_click *click = cr->clicks;
    while (click) {
        vesk_click *next = click->next;
        release(click);
        click = next;
    }
    release(cr);
}

VESK_API vesk_click_remover **vesk_create_click_remover_array(int32_t n) {
    if (n <= 0) return nullptr;
    std::size_t size;
    if (!checked_multiply(static_cast<std::size_t>(n), sizeof(vesk_click_remover *), size)) return nullptr;
    auto **cr = static_cast<vesk_click_remover **>(allocate(size));
    if (!cr) return nullptr;
    for (int32_t i = 0; i < n; ++i) cr[i] = vesk_create_click_remover();
    return cr;
}

VESK_API void vesk_record_click_array(int32_t n, vesk_click_remover **cr, long position, const int32_t *jump) {
    if (!cr || !jump) return;
    for (int32_t i = 0; i < n; ++i) vesk_record_click(cr[i], position, jump[i]);
}

VESK_API void vesk_record_click_negative_array(int32_t n, vesk_click_remover **cr, long position,
                                               const int32_t *value) {
    if (!cr || !value) return;
    // -INT32_MIN does not fit: it becomes INT32_MAX.
    for (int32_t i = 0; i < n; ++i) vesk_record_click(cr[i], position, saturate32(-static_cast<int64_t>(value[i])));
}

VESK_API void vesk_remove_clicks_array(int32_t n, vesk_click_remover **cr, vesk_sample **samples, long length,
                                       float halflife) {
    if (!cr || !samples) return;
    for (int32_t i = 0; i < n >> 1; ++i) {
        if (cr[2 * i] && cr[2 * i + 1]) {
            remove_clicks_pair(cr[2 * i], cr[2 * i + 1], samples[i], length, halflife);
        } else {
            vesk_remove_clicks(cr[2 * i], samples[i], length, 2, halflife);
            vesk_remove_clicks(cr[2 * i + 1], samples[i] ? samples[i] + 1 : nullptr, length, 2, halflife);
        }
    }
    if (n > 0 && (n & 1)) vesk_remove_clicks(cr[n - 1], samples[n >> 1], length, 1, halflife);
}

VESK_API void vesk_click_remover_get_offset_array(int32_t n, vesk_click_remover **cr, int32_t *offset) {
    if (!cr || !offset) return;
    for (int32_t i = 0; i < n; ++i)
        if (cr[i]) offset[i] = saturate32(static_cast<int64_t>(offset[i]) + cr[i]->offset);
}

VESK_API void vesk_destroy_click_remover_array(int32_t n, vesk_click_remover **cr) {
    if (!cr) return;
    for (int32_t i = 0; i < n; ++i) vesk_destroy_click_remover(cr[i]);
    release(cr);
}

}  // extern "C"
