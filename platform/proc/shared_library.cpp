// Libraries loaded at run time and their functions bound by name. A library or function that is not
// there is an ordinary result: the caller skips the feature.
#include <dlfcn.h>

#include "platform/proc/proc.h"

namespace platform {

SharedLibrary::~SharedLibrary() { Unload(); }

SharedLibrary::SharedLibrary(SharedLibrary&& o) noexcept : handle_(o.handle_), error_(std::move(o.error_)) {
    o.handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
    if (this != &o) {
        Unload();
        handle_ = o.handle_;
        error_ = std::move(o.error_);
        o.handle_ = nullptr;
    }
    return *this;
}

SharedLibrary SharedLibrary::Load(const std::string& path) {
    SharedLibrary lib;
    if (path.empty()) {
        lib.error_ = "no library name";
        return lib;
    }
    lib.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle_) {
        const char* why = dlerror();
        lib.error_ = why ? why : "cannot load " + path;
    }
    return lib;
}

void* SharedLibrary::Symbol(const char* name) {
    if (!handle_ || !name) return nullptr;
    dlerror();
    void* sym = dlsym(handle_, name);
    if (!sym) {
        const char* why = dlerror();
        error_ = why ? why : std::string("no symbol ") + name;
    }
    return sym;
}

void SharedLibrary::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace platform
