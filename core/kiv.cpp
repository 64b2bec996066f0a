// Music objects: making them around signal data, reading them from "KIV!"
// containers, their tags and length, and freeing them with their signals.
//
// The container, offsets in bytes from the stream's start:
//    0  4  magic "KIV!", read as a big-endian word
//    4  4  length in 65536ths of a second, little-endian, above 0
//    8  4  signal count, little-endian, a signed 32-bit value above 0
//   12     the signals: each a big-endian type identifier followed by the
//          data that the registered type's load_sigdata reads
// Nothing after the last signal is read; containers carry no tags.
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/signal_start.h"
#include "vesk.h"

namespace vesk {
namespace {

constexpr long container_magic = 0x4B495621L;  // "KIV!"

void unload_signal_data(const kiv_sigtype_desc *desc, void *sigdata) {
    if (desc && desc->unload_sigdata && sigdata) desc->unload_sigdata(sigdata);
}

// The data handed to a make_kiv that fails is unloaded, each pointer once.
void unload_all_data(int n_signals, const kiv_sigtype_desc *const desc[], void *const sigdata[]) {
    if (!desc || !sigdata) return;
    for (int i = 0; i < n_signals; ++i) unload_signal_data(desc[i], sigdata[i]);
}

const char *text_or_empty(const char *text) { return text ? text : ""; }

// Copies the tags into one block (key 0, value 0, key 1, ...). When the sizes
// overflow or memory runs out the object simply keeps no tags.
void store_tags(kiv *k, int n_tags, const char *const tags[][2]) {
    if (n_tags <= 0 || !tags) return;
    std::size_t block_size = 0;
    for (int i = 0; i < n_tags; ++i) {
        for (int part = 0; part < 2; ++part) {
            std::size_t length = std::strlen(text_or_empty(tags[i][part]));
            if (length >= static_cast<std::size_t>(-1) - block_size) return;
            block_size += length + 1;
        }
    }
    std::size_t table_size;
    if (!checked_multiply(static_cast<std::size_t>(n_tags), sizeof(kiv_tag), table_size)) return;
    auto *table = static_cast<kiv_tag *>(allocate(table_size));
    if (!table) return;
    auto *block = static_cast<char *>(allocate(block_size));
    if (!block) {
        release(table);
        return;
    }
    char *next = block;
    for (int i = 0; i < n_tags; ++i) {
        const char *copies[2];
        for (int part = 0; part < 2; ++part) {
            const char *text = text_or_empty(tags[i][part]);
            std::size_t size = std::strlen(text) + 1;
            std::memcpy(next, text, size);
            copies[part] = next;
            next += size;
        }
        table[i].key = copies[0];
        table[i].value = copies[1];
    }
    k->tag = table;
    k->n_tags = n_tags;
}

kiv *new_empty_kiv() {
    auto *k = static_cast<kiv *>(allocate(sizeof(kiv)));
    if (!k) return nullptr;
    k->length = -1;
    k->n_tags = 0;
    k->tag = nullptr;
    k->n_signals = 0;
    k->signal = nullptr;
    return k;
}

// Grows k's signal table to hold `wanted` entries (new ones null), doubling
// so that a file claiming two billion signals costs only what it delivers.
bool grow_signal_table(kiv *k, int &capacity, int wanted, int limit) {
    if (wanted <= capacity) return true;
    int new_capacity = capacity < 4 ? 4 : (capacity > limit / 2 ? limit : capacity * 2);
    if (new_capacity > limit) new_capacity = limit;
    if (new_capacity < wanted) new_capacity = wanted;
    std::size_t size;
    if (!checked_multiply(static_cast<std::size_t>(new_capacity), sizeof(kiv_signal *), size)) return false;
    auto *table = static_cast<kiv_signal **>(reallocate(k->signal, size));
    if (!table) return false;
    for (int i = capacity; i < new_capacity; ++i) table[i] = nullptr;
    k->signal = table;
    capacity = new_capacity;
    return true;
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API kiv *make_kiv(long length, int n_tags, const char *const tags[][2], int n_signals,
                       const kiv_sigtype_desc *const desc[], void *const sigdata[]) {
    if (n_signals < 0 || (n_signals > 0 && (!desc || !sigdata))) {
        unload_all_data(n_signals, desc, sigdata);
        return nullptr;
    }
    kiv *k = new_empty_kiv();
    if (!k) {
        unload_all_data(n_signals, desc, sigdata);
        return nullptr;
    }
    std::size_t table_size;
    kiv_signal **table = nullptr;
    if (checked_multiply(static_cast<std::size_t>(n_signals), sizeof(kiv_signal *), table_size))
        table = static_cast<kiv_signal **>(allocate(table_size));
    if (!table) {
        release(k);
        unload_all_data(n_signals, desc, sigdata);
        return nullptr;
    }
    k->n_signals = n_signals;
    k->signal = table;
    bool complete = true;
    for (int i = 0; i < n_signals; ++i) {
        auto *signal = static_cast<kiv_signal *>(allocate(sizeof(kiv_signal)));
        if (!signal) {
            unload_signal_data(desc[i], sigdata[i]);
            complete = false;
        } else {
            signal->sigdata = sigdata[i];
            signal->desc = desc[i];
        }
        table[i] = signal;
    }
    if (!complete) {
        unload_kiv(k);
        return nullptr;
    }
    k->length = length;
    store_tags(k, n_tags, tags);
    return k;
}

VESK_API kiv *read_kiv(veskfile *f) {
    if (veskfile_mgetl(f) != container_magic || veskfile_error(f)) return nullptr;
    kiv *k = new_empty_kiv();
    if (!k) return nullptr;
    long length = veskfile_igetl(f);
    if (veskfile_error(f) || length <= 0) {
        release(k);
        return nullptr;
    }
    // The low 32 bits taken as a signed count (on every width of long).
    auto count = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(veskfile_igetl(f))));
    if (veskfile_error(f) || count <= 0) {
        release(k);
        return nullptr;
    }
    k->length = length;
    // The table grows as signals are actually read; n_signals counts the
    // entries it holds, the one being loaded (still null) included.
    int capacity = 0;
    for (int i = 0; i < count; ++i) {
        if (!grow_signal_table(k, capacity, i + 1, count)) break;
        k->n_signals = i + 1;
        auto *signal = static_cast<kiv_signal *>(allocate(sizeof(kiv_signal)));
        if (!signal) break;
        long type = veskfile_mgetl(f);
        const kiv_sigtype_desc *desc = veskfile_error(f) ? nullptr : _vesk_get_sigtype_desc(type);
        void *sigdata = nullptr;
        if (desc && desc->load_sigdata) {
            sigdata = desc->load_sigdata(k, f);
            if (!sigdata) desc = nullptr;
        }
        if (!desc) {
            release(signal);
            break;
        }
        signal->sigdata = sigdata;
        signal->desc = desc;
        k->signal[i] = signal;
        if (i + 1 == count) return k;
    }
    unload_kiv(k);
    return nullptr;
}

VESK_API kiv *load_kiv(const char *filename) {
    veskfile *f = veskfile_open(filename);
    if (!f) return nullptr;
    kiv *k = read_kiv(f);
    veskfile_close(f);
    return k;
}

VESK_API void unload_kiv(kiv *k) {
    if (!k) return;
    if (k->signal) {
        for (int i = 0; i < k->n_signals; ++i) {
            kiv_signal *signal = k->signal[i];
            if (!signal) continue;
            unload_signal_data(signal->desc, signal->sigdata);
            release(signal);
        }
        release(k->signal);
    }
    if (k->tag) {
        // The block of texts begins at the first tag's key.
        if (k->n_tags > 0 && k->tag[0].key) release(const_cast<char *>(k->tag[0].key));
        release(k->tag);
    }
    release(k);
}

VESK_API long kiv_get_length(const kiv *k) { return k ? k->length : 0; }

VESK_API void kiv_set_length(kiv *k, long length) {
    if (k) k->length = length;
}

VESK_API const char *kiv_get_tag(const kiv *k, const char *key) {
    if (!k || !key || !k->tag) return nullptr;
    for (int i = 0; i < k->n_tags; ++i)
        if (std::strcmp(k->tag[i].key, key) == 0) return k->tag[i].value;
    return nullptr;
}

VESK_API void *kiv_get_raw_sigdata(const kiv *k, int index, long type) {
    if (!k || !k->signal || index < 0 || index >= k->n_signals) return nullptr;
    const kiv_signal *signal = k->signal[index];
    if (!signal || !signal->desc || signal->desc->type != type) return nullptr;
    if (signal_start_scope::active(k, index)) return nullptr;
    return signal->sigdata;
}

}  // extern "C"
