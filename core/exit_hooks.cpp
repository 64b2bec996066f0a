// The exit-hook list: hooks registered with vesk_atexit run at vesk_exit,
// newest first, each once.
#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

struct vesk_atexit_node {
    vesk_atexit_node *next;
    vesk_atexit_proc proc;
};

vesk_atexit_node *exit_procs = nullptr;  // the newest hook, null when empty

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API int vesk_atexit(vesk_atexit_proc proc) {
    if (!proc) return -1;
    for (vesk_atexit_node *node = exit_procs; node; node = node->next)
        if (node->proc == proc) return 0;
    auto *node = static_cast<vesk_atexit_node *>(allocate(sizeof(vesk_atexit_node)));
    if (!node) return -1;
    node->next = exit_procs;
    node->proc = proc;
    exit_procs = node;
    return 0;
}

// Each node is unlinked and freed before its hook runs, so a hook may
// register hooks (they run in this same call) or call vesk_exit itself
// without finding a node that is being freed.
VESK_API void vesk_exit(void) {
    while (vesk_atexit_node *node = exit_procs) {
        exit_procs = node->next;
        vesk_atexit_proc proc = node->proc;
        release(node);
        proc();
    }
}

}  // extern "C"
