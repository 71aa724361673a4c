// An overlay plug-in that lacks its release function: the core must not bind it at all.
#include "suite/ZnCmd/ZnCmd.h"

extern "C" __attribute__((visibility("default"))) void* ZIZOZ_Init(ZN_CMD_CALLBACK* callback) {
    return callback;
}

extern "C" __attribute__((visibility("default"))) int ZIZOZ_Execute(void* /*handle*/, ZN_CMD* /*command*/) {
    return 1;
}
