// Freeing the module model. Readers build the model block by block with
// vesk::allocate and may fail at any stage, so every pointer that has not
// been filled yet is null and the unload below copes with a model in any
// state of completion.
#include "core/interface.h"
#include "core/memory.h"
#include "player/internal.h"

VESK_BEGIN_DECLS

VESK_API void _vesk_it_unload_sigdata(void *vsigdata) {
    auto *sigdata = static_cast<vesk_it_sigdata *>(vsigdata);
    if (!sigdata) return;

    vesk::release(sigdata->song_message);
    vesk::release(sigdata->order);
    vesk::release(sigdata->instrument);

    if (sigdata->sample) {
        for (int32_t i = 0; i < sigdata->n_samples; i++) vesk::release(sigdata->sample[i].data);
        vesk::release(sigdata->sample);
    }
    if (sigdata->pattern) {
        for (int32_t i = 0; i < sigdata->n_patterns; i++) vesk::release(sigdata->pattern[i].entry);
        vesk::release(sigdata->pattern);
    }
    vesk::release(sigdata->midi);

    vesk_it_checkpoint *checkpoint = sigdata->checkpoint;
    while (checkpoint) {
        vesk_it_checkpoint *next = checkpoint->next;
        _vesk_it_end_sigrenderer(checkpoint->sigrenderer);
        vesk::release(checkpoint);
        checkpoint = next;
    }

    vesk::release(sigdata);
}

VESK_END_DECLS
