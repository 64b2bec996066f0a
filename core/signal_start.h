// The signals whose type is starting a renderer on the calling thread.
// While a start operation runs, its own thread's look-ups of that signal
// (kiv_get_raw_sigdata, kiv_start_sigrenderer) find nothing, so a start
// cannot find or restart itself. The object is left as it is: other
// threads see the signal and may start renderers on it at the same time.
#pragma once
#include "vesk.h"

namespace vesk {

// Marks signal `index` of `music` as starting on this thread for the
// scope's lifetime. Scopes nest: a start may start other signals.
class signal_start_scope {
public:
    signal_start_scope(const kiv *music, int index);
    ~signal_start_scope();
    signal_start_scope(const signal_start_scope &) = delete;
    signal_start_scope &operator=(const signal_start_scope &) = delete;

    // True when this thread is inside the start of that signal.
    static bool active(const kiv *music, int index);

private:
    const kiv *music_;
    int index_;
    const signal_start_scope *outer_;
};

}  // namespace vesk
