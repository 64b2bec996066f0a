// The steps that every module reader and loader shares, whatever the format.
// A format's reader builds a vesk_it_sigdata from a stream and hands it to
// these calls; they turn it into the music object that the host receives.
#pragma once

#include "player/model.h"
#include "vesk.h"

namespace vesk {

// A format's quick reader: a stream positioned at the module's first byte
// to a music object of length -1, or null. It leaves the stream open.
using module_reader = kiv *(*)(veskfile *f);

// The closing steps of every quick reader, once the format's body has built
// a model: repairs the order list (a failed repair is ignored, the module
// loads all the same) and wraps the model into a music object of length -1
// with the tag "TITLE" holding the song name and one signal of the player's
// type, after indexing the rows of its patterns (a model without the index
// for want of memory plays all the same). The object owns the model from
// then on; when it cannot be made the model has been freed. Null for a null
// model.
kiv *make_module_kiv(vesk_it_sigdata *sigdata);

// The quick loaders by file name: opens the file through the registered
// stream back end, runs the quick reader on it and closes the stream
// whatever the reader returned. Null when the file cannot be opened (or
// no name is given).
kiv *load_module_quick(const char *filename, module_reader quick_reader);

// The full forms: measures the object's length and records its checkpoints
// with vesk_it_do_initial_runthrough, then returns the same object (null
// stays null).
kiv *with_initial_runthrough(kiv *music);

}  // namespace vesk
