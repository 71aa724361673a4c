// Neuroread: the OCR worker process that reads plates for the recognition library through the shared
// block. Started from the "VyrLPR_DL" folder beside the host program, with an empty command line; a
// start by hand with arguments is refused.
#include <cstdio>

#include "neuroread/OcrWorkerProcess.h"

namespace neuroread {
// The engine factory of the deep-learning engine library (QuillonFactory.cpp).
EngineFactory DefaultEngineFactory();
}  // namespace neuroread

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "%s: this worker is started by the recognition library (libReadmill.so), without "
                     "arguments; it takes none.\n",
                     argv[0]);
        return 2;
    }
    neuroread::WorkerOptions options;
    options.engineFactory = neuroread::DefaultEngineFactory();
    return neuroread::RunNeuroread(std::move(options));
}
