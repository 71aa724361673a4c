// Neuroread: the OCR worker process that reads plates for the recognition library through the shared
// block. Started from the "VyrLPR_DL" folder beside the host program, with an empty command line.
#include "neuroread/OcrWorkerProcess.h"

namespace neuroread {
// The engine factory of the deep-learning engine library (QuillonFactory.cpp).
EngineFactory DefaultEngineFactory();
}  // namespace neuroread

int main() {
    neuroread::WorkerOptions options;
    options.engineFactory = neuroread::DefaultEngineFactory();
    return neuroread::RunNeuroread(std::move(options));
}
