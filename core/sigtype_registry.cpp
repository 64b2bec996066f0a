// The signal-type registry that read_kiv looks types up in. It empties
// itself at vesk_exit through an exit hook armed at the first registration.
#include "core/memory.h"
#include "vesk.h"

namespace vesk {
namespace {

struct kiv_sigtype_node {
    kiv_sigtype_node *next;
    const kiv_sigtype_desc *desc;
};

kiv_sigtype_node *sigtype_list = nullptr;
// Where the next node is linked: sigtype_list itself, then the last node's next.
kiv_sigtype_node **sigtype_list_tail = &sigtype_list;

void destroy_sigtypes() {
    kiv_sigtype_node *node = sigtype_list;
    sigtype_list = nullptr;
    sigtype_list_tail = &sigtype_list;
    while (node) {
        kiv_sigtype_node *next = node->next;
        release(node);
        node = next;
    }
}

}  // namespace
}  // namespace vesk

using namespace vesk;

extern "C" {

VESK_API void vesk_register_sigtype(const kiv_sigtype_desc *desc) {
    if (!desc) return;
    if (!sigtype_list) {
        // When arming fails the registry is simply not emptied at vesk_exit.
        vesk_atexit(destroy_sigtypes);
    } else {
        for (kiv_sigtype_node *node = sigtype_list; node; node = node->next) {
            if (node->desc->type == desc->type) {
                node->desc = desc;
                return;
            }
        }
    }
    auto *node = static_cast<kiv_sigtype_node *>(allocate(sizeof(kiv_sigtype_node)));
    if (!node) return;
    node->next = nullptr;
    node->desc = desc;
    *sigtype_list_tail = node;
    sigtype_list_tail = &node->next;
}

VESK_API const kiv_sigtype_desc *_vesk_get_sigtype_desc(long type) {
    for (kiv_sigtype_node *node = sigtype_list; node; node = node->next)
        if (node->desc->type == type) return node->desc;
    return nullptr;
}

}  // extern "C"
