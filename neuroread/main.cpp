// Neuroread: the OCR worker process that reads plates for the recognition library through the shared
// block. Started from the "VyrLPR_DL" folder beside the host program, with an empty command line; a
// start by hand with arguments is refused.
#include <opencv2/core/utility.hpp>

#include "neuroread/OcrWorkerProcess.h"
#include "platform/base/program_options.h"

namespace neuroread {
// The engine factory of the deep-learning engine library (QuillonFactory.cpp).
EngineFactory DefaultEngineFactory();
}  // namespace neuroread

int main(int argc, char** argv) {
    if (const auto end =
            platform::AnswerStandardOptions(argc, argv, "Neuroread",
                                            "usage: Neuroread\n"
                                            "The OCR worker of the recognition library: libReadmill.so "
                                            "starts it from the \"VyrLPR_DL\" folder\n"
                                            "beside the host program, without arguments; it takes none.\n",
                                            platform::NoArguments))
        return *end;
    // The worker's parallelism is its slots' threads and the engines' requests, each working on a
    // frame of its own: OpenCV's own thread pool beside them only adds workers that spin between
    // calls (about half of the worker's processor time at 16 lanes), so every image operation runs
    // on the thread that asks for it.
    cv::setNumThreads(1);
    neuroread::WorkerOptions options;
    options.engineFactory = neuroread::DefaultEngineFactory();
    return neuroread::RunNeuroread(std::move(options));
}
