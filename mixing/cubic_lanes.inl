// The cubic run over whole groups of frames, written once over the lane
// operations of one instruction set: vector_runs.cpp includes this file in
// each instruction set's namespace, where `lanes` names its operations.
//
// Lane k of a group reads at the group's first read point plus k steps: the
// position and fraction that k scalar advances would reach, since they add
// up the steps exactly. Each lane computes exactly the scalar kernel's value:
// the cubic sum S, then for 8-bit sources high_product(S << 6, v << 12) and
// for 16-bit sources high_product(S, v << 10), channels combined as the
// scalar frame combines them.

// high_product(S << SumShift, volume), the volume already shifted.
template <int SumShift>
lanes::vector scaled_sum(lanes::vector sum, lanes::vector volume) {
    return lanes::high_product(lanes::template shift_left<SumShift>(sum), volume);
}

// The run's constants: the shifted volumes and k steps for lane k.
struct cubic_constants {
    lanes::vector left, right, lane_steps;
};

// One group of lanes::count frames. Windowed groups load each lane's points
// from short windows of the source (see lanes::cubic_sums), which reach
// further than the points themselves.
template <class Element, int SourceChannels, int OutputChannels, bool Forward, bool Windowed>
void cubic_group(const Element *source, long &position, int32_t &fraction, int32_t step,
                 const cubic_constants &constants, vesk_sample *&output) {
    using vector = lanes::vector;
    constexpr int C = SourceChannels, N = lanes::count;
    constexpr int sum_shift = sizeof(Element) == 1 ? 6 : 0;
    // Lane k's fraction sum: frames on in its top half, fraction below.
    const vector sums_of_steps = lanes::add(lanes::splat(fraction), constants.lane_steps);
    vector sums[C];
    lanes::template cubic_sums<Element, C, Forward, Windowed>(source + (Forward ? position - 3 : position) * C,
                                                              lanes::frames_on(sums_of_steps),
                                                              lanes::weight_rows(sums_of_steps), sums);
    vector out0, out1 = lanes::splat(0);
    if constexpr (C == 1) {
        out0 = scaled_sum<sum_shift>(sums[0], constants.left);
        if constexpr (OutputChannels == 2) out1 = scaled_sum<sum_shift>(sums[0], constants.right);
    } else if constexpr (OutputChannels == 1) {
        out0 = lanes::add(scaled_sum<sum_shift>(sums[0], constants.left),
                          scaled_sum<sum_shift>(sums[1], constants.right));
    } else {
        out0 = scaled_sum<sum_shift>(sums[0], constants.left);
        out1 = scaled_sum<sum_shift>(sums[1], constants.right);
    }
    lanes::template add_frames<OutputChannels>(output, out0, out1);
    output += N * OutputChannels;
    const int32_t sum = fraction + N * step;
    position += sum >> 16;
    fraction = sum & 0xFFFF;
}

// How many of the first `groups` groups keep their windows below frame
// `end`. A group's windows reach at most lanes::window_reach frames past the
// first point of its first lane; forward travel moves them up, so the count
// ends where they would pass `end`, while backward travel only moves them
// down.
template <class Element, int SourceChannels, bool Forward>
long windowed_groups(long position, int32_t fraction, int32_t step, long end, long groups) {
    constexpr int N = lanes::count;
    const long reach = lanes::template window_reach<Element, SourceChannels>(step);
    if constexpr (Forward) {
        // Frames whose first point, position - 3, leaves the reach below end.
        const long frames = run_length(true, position, fraction, 0, end + 3 - reach + 1, step, groups * N);
        return (frames + N - 1) / N;
    } else {
        return position + reach <= end ? groups : 0;
    }
}

template <class Element, int SourceChannels, int OutputChannels, bool Forward>
long cubic_run(const Element *source, long end, long &position_io, int32_t &fraction_io, int32_t step,
               long count, FixedVolumes volumes, vesk_sample *&output_io) {
    static_assert(sizeof(Element) <= 2);
    constexpr int C = SourceChannels, N = lanes::count;
    // The fraction plus N steps must fit 32 bits; steps this large (a read
    // point 256 frames on per output frame) are left to the scalar run.
    constexpr int32_t largest_step = 1 << 24;
    if (step > largest_step || step < -largest_step) return 0;
    constexpr int volume_shift = sizeof(Element) == 1 ? 12 : 10;
    const cubic_constants constants{lanes::splat(shift_left(volumes.left, volume_shift)),
                                    lanes::splat(shift_left(volumes.right, volume_shift)), lanes::multiples(step)};
    long position = position_io;
    int32_t fraction = fraction_io;
    vesk_sample *output = output_io;
    const long groups = count / N;
    long group = 0;
    if (lanes::template windows_fit<Element, C>(step)) {
        const long windowed = windowed_groups<Element, C, Forward>(position, fraction, step, end, groups);
        for (; group < windowed; ++group)
            cubic_group<Element, C, OutputChannels, Forward, true>(source, position, fraction, step, constants,
                                                                   output);
    }
    for (; group < groups; ++group)
        cubic_group<Element, C, OutputChannels, Forward, false>(source, position, fraction, step, constants, output);
    position_io = position;
    fraction_io = fraction;
    output_io = output;
    return groups * N;
}
