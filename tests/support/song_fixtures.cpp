/*
 * Builds a synthetic song, wraps models as music objects, loads module files and collects rendered
 * output in one vector. A model passes from the builder into a music object, whose renderer then
 * feeds the block loop. The song is computed from row and order numbers alone, so equal arguments
 * give equal songs.
 */
#include "support/song_fixtures.h"

#include <algorithm>
#include <cmath>

namespace vesk::test {

ModelBuilder timed_song(int n_orders) {
    ModelBuilder b;
    b.flags(VESK_IT_LINEAR_SLIDES).tempo(160).speed(8).name("timed song");
    // The sine repeats every 64 frames, so the 1024-frame loop holds 16 whole periods and joins
    // without a click.
    const int sine = b.add_sample(SampleSpec::mono16(1024, [](long frame, int) {
                                      return static_cast<int>(std::lround(12000.0 * std::sin(frame * 3.14159265358979 / 32)));
                                  }).with_loop(0, 1024));
    SampleSpec square_plan = SampleSpec::mono8(600, square_data(40, 25)).with_loop(100, 600);
    square_plan.c5_speed = 16000;
    const int square = b.add_sample(square_plan);
    SampleSpec ramp_plan = SampleSpec::mono16(3000, ramp_data(-15000, 10)).with_loop(500, 3000, true);
    const int ramp = b.add_sample(ramp_plan);

    std::vector<int> orders;
    for (int p = 0; p < n_orders; ++p) {
        std::vector<Event> events;
        for (int row = 0; row < 80; ++row) {
            // Order 1, row 8 gives note 48 + (5 + 2) % 24 = 55 at volume 32 + 8 * 2 = 48.
            if (row % 4 == 0)
                events.push_back({row, 0, 48 + (p * 5 + row / 4) % 24, sine, 32 + (row % 16) * 2, 0, 0});
            else if (row % 4 == 1)
                events.push_back({row, 0, -1, 0, -1, VESK_IT_VOLUME_SLIDE, 0x02});
            // The volume column runs from 128 to 192, which IT reads as panning 0 to 64: row 12
            // gives 128 + 36 = 164, pan 36.
            if (row % 6 == 0) events.push_back({row, 1, 60 + (p + row) % 12, square, 128 + (row * 3) % 65, 0, 0});
        }
        events.push_back({0, 2, 36 + p, ramp, 48, 0, 0});
        for (int row = 10; row < 20; ++row) events.push_back({row, 2, -1, 0, -1, VESK_IT_VIBRATO, 0x44});
        events.push_back({50, 2, -1, 0, -1, VESK_IT_PORTAMENTO_UP, 0x08});
        // At 1/8 s a row, the ramp is cut 8.75 s into each pattern.
        events.push_back({70, 2, VESK_IT_NOTE_CUT, 0, -1, 0, 0});
        orders.push_back(b.add_pattern(80, events));
    }
    b.orders(orders);
    return b;
}

KivPtr wrap_model(ModelPtr model) {
    // The title is read here because release() below leaves `model` null.
    const char *const tags[1][2] = {{"TITLE", model ? model->name : ""}};
    const kiv_sigtype_desc *const types[1] = {&_vesk_sigtype_it};
    void *const data[1] = {model.release()};
    return KivPtr(make_kiv(-1, 1, tags, 1, types, data));
}

std::vector<vesk_sample> render(kiv_sigrenderer *renderer, long frames, long block, float delta) {
    const int channels = kiv_sigrenderer_get_n_channels(renderer);
    std::vector<vesk_sample> out;
    out.reserve(static_cast<std::size_t>(frames) * channels);
    vesk_sample **buffer = allocate_sample_buffer(channels, block);
    while (frames > 0) {
        const long want = std::min(block, frames);
        vesk_silence(buffer[0], want * channels);
        const long got = kiv_sigrenderer_generate_samples(renderer, 1.0f, delta, want, buffer);
        out.insert(out.end(), buffer[0], buffer[0] + got * channels);
        // A short block ends the loop after its frames were kept.
        if (got < want) break;
        frames -= got;
    }
    destroy_sample_buffer(buffer);
    return out;
}

kiv *load_any(const std::filesystem::path &path, bool quick) {
    kiv *(*const full[])(const char *) = {vesk_load_it, vesk_load_xm, vesk_load_s3m, vesk_load_mod};
    kiv *(*const fast[])(const char *) = {vesk_load_it_quick, vesk_load_xm_quick, vesk_load_s3m_quick,
                                          vesk_load_mod_quick};
    kiv *(*const *loaders)(const char *) = quick ? fast : full;
    const char *extensions[] = {".it", ".xm", ".s3m", ".mod"};
    // The extension match is case-sensitive, so ".IT" goes straight to the second pass, which
    // tries the loaders in table order.
    for (int i = 0; i < 4; ++i)
        if (path.extension() == extensions[i])
            if (kiv *music = loaders[i](path.string().c_str())) return music;
    for (int i = 0; i < 4; ++i)
        if (kiv *music = loaders[i](path.string().c_str())) return music;
    return nullptr;
}

}  // namespace vesk::test
