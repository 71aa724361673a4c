/* A host written in C: loads the recognition library by path, takes every kind of text result of the
 * parameter interface and frees each one through the shared string library, as a C host must.
 * Prints "TEXT <function> <length>" for each result and "FREED <count>" at the end.
 *
 * Usage: c_host <library> */
#include <dlfcn.h>
#include <stdio.h>

#include "platform/com/olestr.h"
#include "readmill/include/Readmill.h"

#define BIND(name)                                                    \
    __typeof__(name)* p##name = (__typeof__(name)*)dlsym(lib, #name); \
    if (!p##name) {                                                   \
        fprintf(stderr, "missing %s\n", #name);                       \
        return 2;                                                     \
    }

static int Take(const char* what, char16_t* text, int* freed) {
    if (!text) {
        fprintf(stderr, "%s gave null\n", what);
        return 0;
    }
    printf("TEXT %s %u\n", what, (unsigned)SysStringLen(text));
    SysFreeString(text);
    ++*freed;
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    BIND(LPRReadParam)
    BIND(LPRGetStrFromParamStr)
    BIND(LPRModifyIntValueInParamStr)
    BIND(LPRModifyStrValueInParamStr)

    static const char16_t global[] = u"[L_(001:500)(101:1)]";
    static const char16_t value[] = u"7";
    int freed = 0, ok = 1;
    ok &= Take("LPRReadParam(-1)", pLPRReadParam(-1), &freed);
    ok &= Take("LPRReadParam(0)", pLPRReadParam(0), &freed);
    ok &= Take("LPRGetStrFromParamStr(1)", pLPRGetStrFromParamStr(1, global, 0), &freed);
    ok &= Take("LPRGetStrFromParamStr(101)", pLPRGetStrFromParamStr(101, global, 0), &freed);
    ok &= Take("LPRModifyIntValueInParamStr", pLPRModifyIntValueInParamStr(0, 0, 103, 6, u""), &freed);
    ok &= Take("LPRModifyStrValueInParamStr", pLPRModifyStrValueInParamStr(0, 0, 103, value, u""), &freed);

    /* A string made here is freed by the same allocator the library uses. */
    char16_t* own = SysAllocString(u"host");
    ok &= own && SysStringLen(own) == 4 && own[4] == 0;
    SysFreeString(own);
    SysFreeString(NULL);

    printf("FREED %d\n", freed);
    fflush(stdout);
    return ok ? 0 : 1;
}
